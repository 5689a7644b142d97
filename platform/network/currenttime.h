#ifndef CURRENTTIME_H
#define CURRENTTIME_H

#include <QDateTime>

// The wall clock: the current date and time in UTC. Replaceable through MockFactory<CurrentTime>.
class CurrentTime
{
public:
    virtual ~CurrentTime();

    virtual QDateTime getCurrentDateTime() const;
};

#endif // CURRENTTIME_H
