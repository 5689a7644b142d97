#ifndef PAYMENTWAIT_H
#define PAYMENTWAIT_H

#include <QString>

class AbstractPaymentProcessing;
class Console;
class PaymentProcessingAnswer;
class PluginCalls;

/*
 * The host's wait for a payment by the merchant's QR code: it asks the
 * processing for the order's status every getStatusRequestsInterval() seconds
 * for at most getWaitPaymentByQRCodeDuration() milliseconds, and keeps one
 * progress line up to date meanwhile (elapsed, remaining, last answer); off a
 * terminal it writes a line only when the answer changes.
 *
 * The wait ends at the first answer that settles the payment: paid, a network
 * failure, or a refusal that the bank explained; an unpaid order answers
 * without a message and is asked again. It also ends when its time is up or
 * an interruption comes, even while a status call is still retrying.
 */
class PaymentWait
{
public:
    PaymentWait(AbstractPaymentProcessing *processing, Console &console, PluginCalls &calls);

    PaymentProcessingAnswer run(const QString &orderId);
    bool timedOut() const { return m_timedOut; }
    bool interrupted() const { return m_interrupted; }
    qint64 durationMilliseconds() const { return m_duration; }

    static bool settles(const PaymentProcessingAnswer &answer);

private:
    qint64 elapsedMilliseconds() const;
    void showProgress(qint64 duration, const QString &lastAnswer);
    void waitUntil(qint64 milliseconds, qint64 duration, const QString &lastAnswer);
    static QString describe(const PaymentProcessingAnswer &answer);

    AbstractPaymentProcessing *const m_processing;
    Console &m_console;
    PluginCalls &m_calls;
    qint64 m_startNanoseconds = 0;
    qint64 m_duration = 0;
    QString m_lastShown;
    bool m_timedOut = false;
    bool m_interrupted = false;
};

#endif // PAYMENTWAIT_H
