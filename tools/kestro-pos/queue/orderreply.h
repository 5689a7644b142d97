#ifndef ORDERREPLY_H
#define ORDERREPLY_H

#include "bank/returnedmoney.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

/*
 * A reply of the bank about one order, read as strictly as the queue sender
 * needs before it calls money sent back: which order it names, the order's
 * state, whether its error code reads exactly success, and what the order's
 * operations add up to (paid, returned by refunds and reversals as
 * ReturnedMoney counts them, left to return).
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
    qint64 returned() const;
    qint64 leftToReturn() const { return paid() - returned(); }
    // The identifiers of the successful returns: the bank may carry a refund out as a reversal.
    QStringList refundIds() const;
    // Whether a successful return of the amount shows whose identifier is not among the known ones.
    bool showsNewRefund(qint64 amount, const QStringList &knownIds) const;

private:
    QList<QJsonObject> succeeded(const std::function<bool(const QString &type)> &isOfType) const;
    static ReturnedMoney::Return returnOf(const QJsonObject &operation);

    QJsonObject m_reply;
};

#endif // ORDERREPLY_H
