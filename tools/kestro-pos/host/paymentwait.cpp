#include "host/paymentwait.h"

#include "terminal/console.h"
#include "terminal/interruption.h"
#include "processing/abstractpaymentprocessing.h"
#include "processing/monotonicclock.h"

#include <algorithm>

namespace {

qint64 nowNanoseconds()
{
    const struct timespec reading = MonotonicClock::instance().now();
    return qint64(reading.tv_sec) * 1000000000 + reading.tv_nsec;
}

// The line is redrawn at least this often while the wait goes on.
constexpr qint64 progressStepMilliseconds = 1000;

} // namespace

PaymentWait::PaymentWait(AbstractPaymentProcessing *processing, Console &console)
    : m_processing(processing), m_console(console)
{
}

PaymentProcessingAnswer PaymentWait::run(const QString &orderId)
{
    const qint64 interval = qint64(std::max(0, m_processing->getStatusRequestsInterval())) * 1000;
    const qint64 duration = std::max(0, m_processing->getWaitPaymentByQRCodeDuration());
    m_startNanoseconds = nowNanoseconds();
    m_timedOut = false;
    m_interrupted = false;

    PaymentProcessingAnswer answer;
    for (;;) {
        const qint64 askedAt = elapsedMilliseconds();
        answer = m_processing->getPaymentByQRCodeStatus(orderId);
        if (m_console.isJson())
            m_console.answer(QStringLiteral("getPaymentByQRCodeStatus"), answer);
        showProgress(duration, describe(answer));
        if (settles(answer))
            break;
        if (Interruption::isRequested()) {
            m_interrupted = true;
            break;
        }
        if (elapsedMilliseconds() >= duration) {
            m_timedOut = true;
            break;
        }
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
    const qint64 elapsed = elapsedMilliseconds();
    const qint64 remaining = std::max<qint64>(0, duration - elapsed);
    m_console.progress(QStringLiteral("Waiting for the buyer: %1 s elapsed, %2 s left, last answer: %3")
                           .arg(elapsed / 1000)
                           .arg((remaining + 999) / 1000)
                           .arg(lastAnswer));
}

void PaymentWait::waitUntil(qint64 milliseconds, qint64 duration, const QString &lastAnswer)
{
    for (qint64 left = milliseconds - elapsedMilliseconds(); left > 0 && !Interruption::isRequested();
         left = milliseconds - elapsedMilliseconds()) {
        MonotonicClock::instance().sleepMicroseconds(std::min(left, progressStepMilliseconds) * 1000);
        showProgress(duration, lastAnswer);
    }
}

QString PaymentWait::describe(const PaymentProcessingAnswer &answer)
{
    if (answer.isSuccess())
        return QStringLiteral("paid");
    if (answer.getStatus() == PaymentProcessingAnswer::NetworkError)
        return QStringLiteral("network failure");
    if (!answer.getMessage().isEmpty())
        return answer.getMessage().ru();
    return QStringLiteral("not paid yet");
}
