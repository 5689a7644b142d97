#ifndef REQUESTRESULT_H
#define REQUESTRESULT_H

#include "interface/orderstate.h"
#include "tr.h"

#include <QJsonObject>
#include <QList>
#include <QString>

/*
 * The outcome of one exchange with the bank, or of a step built on one:
 * whether it succeeded, why not, and the JSON object the bank answered.
 */
class RequestResult
{
public:
    // Copied, never moved: QJsonObject's move constructor is exported only from
    // Qt 5.15 on, and copying it takes one reference to shared data.
    RequestResult() = default;
    RequestResult(const RequestResult &other) = default;
    RequestResult &operator=(const RequestResult &other) = default;

    void setState(OrderState value);
    OrderState getState() const;
    bool checkState(const QList<OrderState> &states) const;
    static OrderState getStateFromStr(const QString &text);

    QString getOrderId() const;
    QString getOperationId() const;
    QString getAuthCode() const;
    QString getRrn() const;
    QString getQrCode() const;

    bool operator==(const RequestResult &other) const;
    bool operator!=(const RequestResult &other) const { return !(*this == other); }

    bool success = true;
    bool networkError = false;
    // The bank's reply to a cancellation neither accepted nor refused it: one of its
    // code and its state says the money went back, the other does not.
    bool unsettled = false;
    int errorCode = -1;
    tr::Tr message;
    QJsonObject response;
    OrderState state = OrderState::Undefined;
};

#endif // REQUESTRESULT_H
