#include "host/plugincalls.h"

#include "processing/monotonicclock.h"
#include "terminal/interruption.h"

#include <chrono>

namespace {

// How often a wait looks at the interruption flag and the deadline.
constexpr std::chrono::milliseconds checkInterval(50);

qint64 nowNanoseconds()
{
    const struct timespec reading = MonotonicClock::instance().now();
    return qint64(reading.tv_sec) * 1000000000 + reading.tv_nsec;
}

} // namespace

PluginCalls::~PluginCalls()
{
    finish();
}

PluginCalls::Outcome PluginCalls::run(const std::function<void()> &call, qint64 deadline)
{
    finish();
    std::packaged_task<void()> task(call);
    m_returned = task.get_future();
    m_thread = std::thread(std::move(task));

    while (m_returned.wait_for(checkInterval) != std::future_status::ready) {
        if (Interruption::isRequested())
            return Interrupted;
        if (deadline >= 0 && nowNanoseconds() >= deadline)
            return PastDeadline;
    }
    finish();
    return Returned;
}

bool PluginCalls::isBusy()
{
    return m_returned.valid() && m_returned.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void PluginCalls::finish()
{
    if (m_thread.joinable())
        m_thread.join();
    if (m_returned.valid())
        m_returned.get();
}
