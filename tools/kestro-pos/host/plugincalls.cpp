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

PluginCalls::Outcome PluginCalls::run(const std::function<PaymentProcessingAnswer()> &call,
                                      PaymentProcessingAnswer *answer, qint64 deadline)
{
    finish();
    // The task's shared state keeps the answer of a call given up on until it is collected.
    std::packaged_task<PaymentProcessingAnswer()> task(call);
    m_answer = task.get_future();
    m_thread = std::thread(std::move(task));

    while (m_answer.wait_for(checkInterval) != std::future_status::ready) {
        if (Interruption::isRequested())
            return Interrupted;
        if (deadline >= 0 && nowNanoseconds() >= deadline)
            return PastDeadline;
    }
    m_thread.join();
    *answer = m_answer.get();
    return Returned;
}

bool PluginCalls::isBusy()
{
    return m_answer.valid() && m_answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

PaymentProcessingAnswer PluginCalls::finish()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_answer.valid() ? m_answer.get() : PaymentProcessingAnswer();
}
