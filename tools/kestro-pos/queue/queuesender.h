#ifndef QUEUESENDER_H
#define QUEUESENDER_H

#include "queue/queuedexchange.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class CertificateCache;
class CertificateConverter;
class Console;
class DBQueueBroker;
class OrderReply;
class SenderLock;
struct QueuedMessage;

/*
 * The host's sender for the cancellations that the payment system handed to
 * the queue. One run holds the queue's sender lock, so no message is ever
 * sent by two senders, and reads the pending messages in bounded batches.
 * For each it reads the order's status first and does what that state calls
 * for: an unpaid order is revoked, the payment of a paid or partly refunded
 * one is cancelled by the queued amount when that much is left, and an order
 * revoked, fully refunded, reversed or expired needs nothing more.
 *
 * Just before a refund goes out it notes in the queue what it sends. While
 * that note says a refund may be at the bank, nothing is sent for the message
 * again: each run asks the bank and closes the message once the order shows
 * the refund, and a status that does not show it yet (a bank's status may lag
 * behind its operations) keeps the message waiting. Only a refusal read whole
 * from the bank, or a request that never went out, voids the note. A note
 * older than the uncertainty period makes the message uncertain, for an
 * operator to check with the bank and then retry (sending it knowingly) or drop.
 * A reply counts only when it names the queued order and shows the revocation
 * or the refund. A failed message stays pending with its attempt count and the
 * reason; a damaged one is reported and left as it is.
 *
 * Each message's outcome is printed as it is known and logged on the
 * "queuesender" logger. When the process is asked to stop, an exchange under
 * way ends at once and the run ends; the message in hand is left exactly as a
 * crash would leave it, for the next run to settle from the order's status.
 */
class QueueSender
{
public:
    enum class Outcome {
        Done,
        Refused,
        NetworkFailure,
        LocalSetup,
        Damaged,
        // Cut short by a request to stop; the message is left as it was.
        Interrupted,
        // A noted refund does not show at the bank yet; nothing is sent again.
        Waiting,
        // A noted refund has not shown at the bank within the uncertainty period: for an operator.
        Uncertain,
    };

    struct Delivery
    {
        qint64 id = 0;
        QString orderId;
        Outcome outcome = Outcome::Refused;
        int attempts = 0;
        QString detail;
        // The refund noted for this attempt was declined by the bank or never went out.
        bool noteVoid = false;
    };

    using Observer = std::function<void(const Delivery &)>;

    QueueSender(DBQueueBroker &broker, Console &console);
    ~QueueSender();

    QueueSender(const QueueSender &) = delete;
    QueueSender &operator=(const QueueSender &) = delete;

    // Messages delivered longer ago than this are removed at the start of a run.
    void setRetentionDays(int days) { m_retentionDays = days; }
    // A noted refund that has not shown at the bank for this long makes its message uncertain.
    void setUncertainAfterHours(int hours) { m_uncertainAfterHours = hours; }
    // Told of each message's outcome as soon as it is known.
    void setObserver(const Observer &observer) { m_observer = observer; }

    // Delivers what is pending and gives the exit status of kestro-pos.
    int run();
    // Delivers one pending message now, its note notwithstanding, after showing what the bank holds of its order.
    int retry(qint64 id);
    // Asks the bank whether the message's order is settled for good (revoked, reversed, expired or refunded
    // in full); otherwise false, with the reason and whether the bank could not be reached.
    bool isSettled(const QueuedMessage &message, QString *reason, bool *networkFailure);

    static QString processingName();
    static QString orderIdOf(const QMap<QString, QVariant> &descriptor);
    // The amount in kopecks that the queued cancel returns; 0 when it names none.
    static qint64 queuedAmountOf(const QMap<QString, QVariant> &descriptor);

private:
    int takeQueue(SenderLock &lock);
    bool deliverAll();
    Delivery deliver(const QueuedMessage &message);
    Delivery send(const QueuedMessage &message, const QueuedExchange::Request &query, const QString &orderId);
    // The exchange for a message's requests, abandoned when the process is asked to stop.
    static QueuedExchange exchangeFor(const QMap<QString, QVariant> &descriptor, const CertificateConverter &certificate);
    Delivery revoke(const QueuedExchange &bank, const QueuedMessage &message, const QString &orderId) const;
    Delivery refund(const QueuedExchange &bank, const QueuedMessage &message, const QString &orderId,
                    const OrderReply &status);
    Delivery awaitNotedRefund(const QueuedMessage &message, const QString &orderId) const;
    void showHoldings(const QString &orderId, const OrderReply &status);
    void record(const QueuedMessage &message, Delivery *delivery);
    void report(const Delivery &delivery);
    int finish(int status);
    int fail(const QString &line, int status);

    DBQueueBroker &m_broker;
    Console &m_console;
    std::unique_ptr<CertificateCache> m_certificates;
    Observer m_observer;
    int m_retentionDays = 30;
    int m_uncertainAfterHours = 24;
    QString m_operation = QStringLiteral("deliver");
    // A retry sends what a note holds back, once an operator has checked with the bank.
    bool m_knowingly = false;
    QJsonObject m_holdings;
    bool m_interrupted = false;
    bool m_headerShown = false;
    QJsonArray m_reported;
    QMap<Outcome, int> m_counts;
};

#endif // QUEUESENDER_H
