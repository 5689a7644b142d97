#ifndef MONOTONICCLOCK_H
#define MONOTONICCLOCK_H

#include <QtGlobal>

#include <time.h>

/*
 * The monotonic clock and thread sleeping that pace polling loops and
 * consecutive operations. The process uses one instance, the system's
 * (CLOCK_MONOTONIC and nanosecond sleeps) unless another one is installed;
 * tests install a clock whose sleeping only moves its time forward.
 */
class MonotonicClock
{
public:
    virtual ~MonotonicClock();

    virtual struct timespec now() const;
    virtual void sleepMicroseconds(qint64 microseconds);
    // Sleeps until the deadline; returns at once unless it is at least one nanosecond away.
    virtual void sleepUntil(const struct timespec &deadline);

    static MonotonicClock &instance();
    // Installs a clock that the caller keeps alive; nullptr restores the system's.
    static void setInstance(MonotonicClock *clock);
};

#endif // MONOTONICCLOCK_H
