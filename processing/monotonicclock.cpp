#include "processing/monotonicclock.h"

#include <errno.h>
#include <unistd.h>

namespace {

MonotonicClock *installedClock = nullptr;

} // namespace

MonotonicClock::~MonotonicClock() = default;

struct timespec MonotonicClock::now() const
{
    struct timespec reading = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &reading);
    return reading;
}

void MonotonicClock::sleepMicroseconds(qint64 microseconds)
{
    if (microseconds > 0)
        usleep(static_cast<useconds_t>(microseconds));
}

void MonotonicClock::sleepUntil(const struct timespec &deadline)
{
    // An absolute deadline survives signals: the sleep resumes where it left off.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

MonotonicClock &MonotonicClock::instance()
{
    static MonotonicClock systemClock;
    return installedClock ? *installedClock : systemClock;
}

void MonotonicClock::setInstance(MonotonicClock *clock)
{
    installedClock = clock;
}
