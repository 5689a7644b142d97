#include "processing/monotonicclock.h"

#include <errno.h>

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
    if (microseconds <= 0)
        return;
    // usleep takes 32 bits; a relative nanosleep takes any wait and resumes after a signal.
    struct timespec remaining;
    remaining.tv_sec = static_cast<time_t>(microseconds / 1000000);
    remaining.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
    }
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
