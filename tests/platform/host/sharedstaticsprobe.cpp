#include "sharedstaticsprobe.h"

#include "mockfactory.h"
#include "singleton.h"

SharedStaticsProbe::SharedStaticsProbe() : origin(QStringLiteral("default")) {}

ModuleSetProbe::ModuleSetProbe() : origin(QStringLiteral("default")) {}

template class MockFactory<SharedStaticsProbe>;
template class MockFactory<ModuleSetProbe>;
template class Singleton<ModuleSetProbe>;
