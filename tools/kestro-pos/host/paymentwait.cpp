/*
 * Polls the plugin for the status of one order until the answer settles it, the time runs out or
 * an interruption is requested. run() takes a single clock reading at its start, and the progress
 * line, the pauses and the deadline of each status call are all measured from it. Each call goes
 * through PluginCalls, so a call that hangs cannot hold the wait beyond its end. The two flags
 * tell the caller why the wait ended; with neither set, the answer settled it.
 */
#include "host/paymentwait.h"

#include "host/plugincalls.h"
#include "processing/abstractpaymentprocessing.h"
#include "processing/monotonicclock.h"
#include "terminal/console.h"
#include "terminal/interruption.h"

#include <algorithm>

namespace {

// Widens the seconds before multiplying, so that the product is computed in 64 bits: 2 s and 500
// ns give 2000000500.
qint64 nowNanoseconds()
{
    const struct timespec reading = MonotonicClock::instance().now();
    return qint64(reading.tv_sec) * 1000000000 + reading.tv_nsec;
}

// The line is redrawn this often while the wait goes on, and an interruption is noticed as soon.
constexpr qint64 progressStepMilliseconds = 100;

} // namespace

PaymentWait::PaymentWait(AbstractPaymentProcessing *processing, Console &console, PluginCalls &calls)
    : m_processing(processing), m_console(console), m_calls(calls)
{
}

PaymentProcessingAnswer PaymentWait::run(const QString &orderId)
{
    // The plugin gives the interval in seconds and the duration in milliseconds; both are
    // milliseconds from here on, and negative values count as 0.
    const qint64 interval = qint64(std::max(0, m_processing->getStatusRequestsInterval())) * 1000;
    const qint64 duration = std::max(0, m_processing->getWaitPaymentByQRCodeDuration());
    m_duration = duration;
    m_startNanoseconds = nowNanoseconds();
    m_timedOut = false;
    m_interrupted = false;

    // Keeps the last status that came back in time; it stays a default answer when there was none.
    PaymentProcessingAnswer answer;
    for (;;) {
        if (Interruption::isRequested()) {
            m_interrupted = true;
            break;
        }
        // Taken before the call, so the interval runs from question to question: asked at 4000
        // with an interval of 5000, the next question is due at 9000 even if the answer took 1200.
        const qint64 askedAt = elapsedMilliseconds();
        PaymentProcessingAnswer status;
        AbstractPaymentProcessing *const processing = m_processing;
        const PluginCalls::Outcome outcome =
            m_calls.run([processing, orderId] { return processing->getPaymentByQRCodeStatus(orderId); }, &status,
                        m_startNanoseconds + duration * 1000000);
        if (outcome != PluginCalls::Returned) {
            m_interrupted = outcome == PluginCalls::Interrupted;
            m_timedOut = outcome == PluginCalls::PastDeadline;
            break;
        }
        answer = status;
        if (m_console.isJson())
            m_console.answer(QStringLiteral("getPaymentByQRCodeStatus"), QStringLiteral("payment status"), answer);
        showProgress(duration, describe(answer));
        if (settles(answer))
            break;
        // Tested after the answer is judged, so a payment reported right at the end still counts.
        if (elapsedMilliseconds() >= duration) {
            m_timedOut = true;
            break;
        }
        // Capped at the duration, after which the loop asks one last time.
        waitUntil(std::min(askedAt + interval, duration), duration, describe(answer));
    }
    m_console.endProgress();
    return answer;
}

bool PaymentWait::settles(const PaymentProcessingAnswer &answer)
{
    return answer.isSuccess() || answer.getStatus() == PaymentProcessingAnswer::NetworkError
        || !answer.getMessage().isEmpty();
}

qint64 PaymentWait::elapsedMilliseconds() const
{
    return (nowNanoseconds() - m_startNanoseconds) / 1000000;
}

void PaymentWait::showProgress(qint64 duration, const QString &lastAnswer)
{
    if (!m_console.isTerminal()) {
        // A log or a pipe gets the answers that changed, not a line per tick.
        if (lastAnswer != m_lastShown)
            m_console.progress(QStringLiteral("Waiting for the buyer: %1").arg(lastAnswer));
        m_lastShown = lastAnswer;
        return;
    }
    const qint64 elapsed = elapsedMilliseconds();
    const qint64 remaining = std::max<qint64>(0, duration - elapsed);
    // Elapsed time is rounded down and remaining time up: 1500 ms into 60000 shows 1 s elapsed and
    // 59 s left.
    m_console.progress(QStringLiteral("Waiting for the buyer: %1 s elapsed, %2 s left, last answer: %3")
                           .arg(elapsed / 1000)
                           .arg((remaining + 999) / 1000)
                           .arg(lastAnswer));
}

// The target counts from the start of the wait and is not a length. What is left is worked out
// anew after each step, so slow redrawing does not add up.
void PaymentWait::waitUntil(qint64 milliseconds, qint64 duration, const QString &lastAnswer)
{
    for (qint64 left = milliseconds - elapsedMilliseconds(); left > 0 && !Interruption::isRequested();
         left = milliseconds - elapsedMilliseconds()) {
        MonotonicClock::instance().sleepMicroseconds(std::min(left, progressStepMilliseconds) * 1000);
        showProgress(duration, lastAnswer);
    }
}

// Tests the same conditions as settles(), so "not paid yet" appears just for answers that keep the
// wait going.
QString PaymentWait::describe(const PaymentProcessingAnswer &answer)
{
    if (answer.isSuccess())
        return QStringLiteral("paid");
    if (answer.getStatus() == PaymentProcessingAnswer::NetworkError)
        return QStringLiteral("network failure");
    if (!answer.getMessage().isEmpty())
        return Console::describeMessage(answer);
    return QStringLiteral("not paid yet");
}
