/*
 * Runs a plugin call on its own thread and polls the call's future, so that the waiting side can
 * walk away. The future doubles as the state: it is invalid once an answer has been collected and
 * stays valid after a call was given up on, until finish() joins the thread and takes the late
 * answer.
 */
#include "host/plugincalls.h"

#include "processing/monotonicclock.h"
#include "terminal/console.h"
#include "terminal/interruption.h"

#include "log4qt/logger.h"
#include "log4qt/logmanager.h"

#include <chrono>

namespace {

// How often a wait looks at the interruption flag and the deadline.
constexpr std::chrono::milliseconds checkInterval(50);

qint64 nowNanoseconds()
{
    const struct timespec reading = MonotonicClock::instance().now();
    return qint64(reading.tv_sec) * 1000000000 + reading.tv_nsec;
}

void logLateAnswer(const PaymentProcessingAnswer &answer)
{
    const tr::Tr message = answer.getMessage();
    Log4Qt::LogManager::logger(QStringLiteral("kestro-pos"))
        ->info(QStringLiteral("A plugin call that the till had stopped waiting for returned: %1, status %2, message [%3] %4, "
                              "reference %5"),
               answer.isSuccess() ? QStringLiteral("success") : QStringLiteral("failure"),
               Console::statusName(answer.getStatus()), message.key(), message.ru(), answer.getRRN());
}

} // namespace

PluginCalls::~PluginCalls()
{
    finish();
}

PluginCalls::Outcome PluginCalls::run(const std::function<PaymentProcessingAnswer()> &call,
                                      PaymentProcessingAnswer *answer, qint64 deadline,
                                      const LateAnswer &onLateAnswer)
{
    // Blocks until an earlier call has ended; assigning to a std::thread that is still joinable
    // would terminate the program.
    finish();
    m_onLateAnswer = onLateAnswer;
    // The task's shared state keeps the answer of a call given up on until it is collected.
    std::packaged_task<PaymentProcessingAnswer()> task(call);
    m_answer = task.get_future();
    m_thread = std::thread(std::move(task));

    // The wait comes before both checks, so an answer ready within the first 50 ms is accepted
    // even when the deadline has already passed.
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

void PluginCalls::finish()
{
    if (m_thread.joinable())
        m_thread.join();
    // A call that returned in time left no answer behind.
    if (!m_answer.valid())
        return;
    const PaymentProcessingAnswer late = m_answer.get();
    logLateAnswer(late);
    // Moved out and cleared before it is invoked, so the handler runs once even if it calls
    // finish() itself.
    const LateAnswer onLateAnswer = std::move(m_onLateAnswer);
    m_onLateAnswer = LateAnswer();
    if (onLateAnswer)
        onLateAnswer(late);
}
