#ifndef REGISTRYREPLY_H
#define REGISTRYREPLY_H

#include "bank/bankorder.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

/*
 * A reply of "/qr/order/v3/registry", read once, in the bank's camelCase: its
 * "errorCode" and "errorDescription", the orders of "registryData" →
 * "orderParams" → "orderParam" (type REGISTRY) or the bank's totals of
 * "quantityData" (type QUANTITY). A member of another spelling (snake_case,
 * say) is absent. Any code other than "000000" is a refusal, and so is a
 * reply without a code: neither is ever read as an empty registry. "180000"
 * is the one exception: a bank may send it with a registry it cut.
 */
class RegistryReply
{
public:
    // The bank's own totals of a period, or kestro-pos's of the orders listed; absent where unknown.
    struct Quantity
    {
        // Successful operations.
        std::optional<qint64> count;
        std::optional<qint64> payments;
        // Refunds and reversals.
        std::optional<qint64> returns;
        // Payments less returns.
        std::optional<qint64> net;

        Quantity &operator+=(const Quantity &other);
    };

    static const QString successCode;     // "000000"
    static const QString truncatedCode;   // "180000"

    explicit RegistryReply(const QJsonObject &reply);

    QString errorCode() const { return m_code; }
    // "the bank refused (170000): …" for a refusal, or what makes the reply unreadable; empty otherwise.
    QString refusal() const { return m_refusal; }
    bool isTruncated() const { return m_code == truncatedCode; }
    // Whether a "registryData" object shows the orders listed to be all there are (but for a cut).
    bool hasRegistry() const { return m_hasRegistry; }
    const QList<BankOrder> &orders() const { return m_orders; }
    // Absent when the reply holds no "quantityData" object.
    const std::optional<Quantity> &quantity() const { return m_quantity; }

private:
    static Quantity quantityOf(const QJsonObject &data);

    QString m_code;
    QString m_refusal;
    bool m_hasRegistry = false;
    QList<BankOrder> m_orders;
    std::optional<Quantity> m_quantity;
};

#endif // REGISTRYREPLY_H
