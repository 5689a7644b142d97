#ifndef ORDERREPLY_H
#define ORDERREPLY_H

#include <QJsonObject>
#include <QString>
#include <QStringList>

/*
 * A reply of the bank about one order, read as strictly as the queue sender
 * needs before it calls money sent back: which order it names, the order's
 * state, whether its error code reads exactly success, and what the order's
 * operations add up to (paid, refunded, left to return).
 */
class OrderReply
{
public:
    enum class Code {
        Absent,
        Success, // exactly "000000"
        Other,   // any other value, "130000", "" and "E40000" among them
    };

    explicit OrderReply(const QJsonObject &reply);

    QString orderId() const;
    // True when the reply names an order and it is not the given one.
    bool namesOtherOrder(const QString &orderId) const;
    bool namesOrder(const QString &orderId) const { return orderId == this->orderId(); }
    // Upper case; "order_state" when present, else "order_status".
    QString state() const;
    Code code() const;
    QString codeText() const;
    QString description() const;

    // The latest successful "PAY" operation; empty when the order shows none.
    QJsonObject payment() const;
    qint64 paid() const;
    qint64 refunded() const;
    qint64 leftToReturn() const { return paid() - refunded(); }
    // The identifiers of the successful "REFUND" operations.
    QStringList refundIds() const;
    // The successful "REFUND" operations of the amount whose identifier is not among the known ones.
    bool showsNewRefund(qint64 amount, const QStringList &knownIds) const;

private:
    QList<QJsonObject> succeeded(const QString &type) const;

    QJsonObject m_reply;
};

#endif // ORDERREPLY_H
