// Built twice, as two modules that the test loads at run time. Each includes the
// headers, so each carries its own vague-linkage copy of every static and of its
// initialiser; the dynamic linker must still bind both to the one definition.

#include "sharedstaticsprobe.h"

#include "config.h"
#include "mockfactory.h"
#include "singleton.h"

extern "C" Q_DECL_EXPORT void sharedStaticsView(SharedStaticsView *view)
{
    view->configInstanceAddress = &Singleton<Config>::instance;
    view->configInstance = Singleton<Config>::instance;
    view->probeCreatorAddress = &MockFactory<SharedStaticsProbe>::creator;
    view->probeCreatorOrigin = MockFactory<SharedStaticsProbe>::creator()->origin;
    view->moduleSetCreatorAddress = &MockFactory<ModuleSetProbe>::creator;
    view->moduleSetCreatorOrigin = MockFactory<ModuleSetProbe>::creator()->origin;
    view->moduleSetInstance = Singleton<ModuleSetProbe>::instance;
    view->configDirectoriesAddress = &Config::configDirectoriesPathList;
    view->configFilesAddress = &Config::configFilesPathList;
    view->additionalPathsAddress = &Config::additionalPathList;
    view->configFiles = Config::configFilesPathList;
    view->additionalPaths = Config::additionalPathList;
}

extern "C" Q_DECL_EXPORT void sharedStaticsSet(const QString &origin)
{
    MockFactory<ModuleSetProbe>::creator = [origin] {
        QSharedPointer<ModuleSetProbe> probe(new ModuleSetProbe);
        probe->origin = origin;
        return probe;
    };
    static ModuleSetProbe instance;
    Singleton<ModuleSetProbe>::instance = &instance;
    Config::additionalPathList.append(QDir(QStringLiteral("/") + origin));
}
