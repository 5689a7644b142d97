#ifndef CURRENTTIME_H
#define CURRENTTIME_H

#include "vevavirorizodezaglobal.h"

#include <QDateTime>

// The wall clock: the current date and time in UTC. Replaceable through MockFactory<CurrentTime>.
class VEVAVIRORIZODEZA_EXPORT CurrentTime
{
public:
    virtual ~CurrentTime();

    virtual QDateTime getCurrentDateTime() const;
};

#endif // CURRENTTIME_H
