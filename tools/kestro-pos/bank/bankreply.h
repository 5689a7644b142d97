#ifndef BANKREPLY_H
#define BANKREPLY_H

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

/*
 * A JSON reply of the bank as the queue sender judges it: the order's state,
 * the bank's error code and description, and the payment operation of the
 * order, chosen as the payment system chooses it for a payment.
 */
class BankReply
{
public:
    explicit BankReply(const QJsonObject &reply);

    QJsonObject object() const { return m_reply; }
    // Upper case; "order_state" when present, else "order_status"; empty when neither is a text.
    QString orderState() const;
    // 0 for success ("000000" or "130000"), -1 when the reply names no code.
    int errorCode() const;
    QString errorDescription() const;
    bool isRefusal() const { return errorCode() > 0; }

    // The latest operation of "order_operation_params"; among equal times, the
    // last whose "response_code" is the number 0 (or missing); empty for none.
    QJsonObject paymentOperation() const;

private:
    QJsonObject m_reply;
};

#endif // BANKREPLY_H
