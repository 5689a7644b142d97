#ifndef BANKORDER_H
#define BANKORDER_H

#include "bank/returnedmoney.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

/*
 * One order as the bank holds it, with its operations, read from an order
 * status reply or from an entry of the registry. A member that is missing or
 * of another type than the bank documents is read as absent, so that one odd
 * member never hides the rest of the order. Amounts are integer kopecks.
 */
class BankOrder
{
public:
    struct Operation
    {
        QString id;
        QString type;
        QString time;
        std::optional<qint64> amount;
        QString authCode;
        QString rrn;
        QString responseCode;

        // Its response code is missing or reads zero.
        bool succeeded() const;
    };

    // The members of "/qr/order/v3/status" ("order_operation_params" and its snake_case members).
    static BankOrder fromStatusReply(const QJsonObject &reply);
    // One "orderParam" of the registry ("orderOperationParams"/"orderOperationParam" and camelCase members).
    static BankOrder fromRegistryEntry(const QJsonObject &entry);

    QString orderId;
    QString orderNumber;
    QString created;
    QString state;
    std::optional<qint64> amount;
    QString currency;
    QList<Operation> operations;

    // The payment ("PAY") operation; the last one should there be several.
    std::optional<Operation> payment() const;
    // The composite reference that refund and cancel take; empty without a payment operation.
    QString paymentReference() const;
    // What the payment left to return: its amount less what the returns took back (ReturnedMoney);
    // none without a payment amount or when a refund's sum is unknown.
    std::optional<qint64> refundable() const;
    // The successful refunds and reversals.
    QList<ReturnedMoney::Return> returns() const;

    QJsonObject toJson() const;

    // An integer number of kopecks: a JSON integer or a text of decimal digits.
    static std::optional<qint64> kopecksOf(const QJsonValue &value);
    // A text, or a number written as an integer; empty for anything else.
    static QString textOf(const QJsonValue &value);
    // A list the bank sends as {"inner":[...]}, as {"inner":{...}} for a single element, or as a bare array.
    static QList<QJsonObject> listOf(const QJsonValue &value, const QString &inner);
};

#endif // BANKORDER_H
