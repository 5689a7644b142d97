#ifndef QUEUESENDER_H
#define QUEUESENDER_H

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

class BankReply;
class Console;
class DBQueueBroker;
class QueuedExchange;
struct QueuedMessage;

/*
 * The host's sender for the cancellations that the payment system handed to
 * the queue. For each pending message it reads the order's status first, then
 * revokes an order that is not paid yet or cancels the payment of a paid one;
 * an order that is already revoked, refunded, reversed or expired needs
 * nothing more. Because every attempt starts from the status, a message taken
 * up again after a crash never revokes or cancels twice.
 *
 * A delivered message is marked done; a failed one stays pending with its
 * attempt count and the reason, for the next run.
 */
class QueueSender
{
public:
    struct Delivery
    {
        qint64 id = 0;
        QString orderId;
        bool delivered = false;
        bool networkFailure = false;
        int attempts = 0;
        QString detail;
    };

    explicit QueueSender(DBQueueBroker &broker);

    QList<Delivery> deliverPending();

    static void print(const QList<Delivery> &deliveries, Console &console);
    static int exitStatus(const QList<Delivery> &deliveries);

private:
    Delivery deliver(const QueuedMessage &message);
    Delivery send(const QMap<QString, QVariant> &descriptor) const;
    Delivery revoke(const QueuedExchange &bank, const QMap<QString, QVariant> &descriptor) const;
    Delivery cancelPayment(const QueuedExchange &bank, const QMap<QString, QVariant> &descriptor,
                           const BankReply &status) const;
    void record(Delivery *delivery);

    static QString orderIdOf(const QMap<QString, QVariant> &descriptor);
    static Delivery done(const QString &detail);
    static Delivery failed(const QString &detail, bool networkFailure = false);

    DBQueueBroker &m_broker;
};

#endif // QUEUESENDER_H
