#include "currenttime.h"

#include "mockfactory.h"

// The library holds the process's one factory of clocks, so that every module binds to it.
template class MockFactory<CurrentTime>;

CurrentTime::~CurrentTime() = default;

QDateTime CurrentTime::getCurrentDateTime() const
{
    return QDateTime::currentDateTimeUtc();
}
