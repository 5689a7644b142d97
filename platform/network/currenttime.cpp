#include "currenttime.h"

CurrentTime::~CurrentTime() = default;

QDateTime CurrentTime::getCurrentDateTime() const
{
    return QDateTime::currentDateTimeUtc();
}
