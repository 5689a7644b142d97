#ifndef REGISTRYREPLY_H
#define REGISTRYREPLY_H

#include "bank/bankorder.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

/*
 * A reply of "/qr/order/v3/registry": the orders of "registryData" →
 * "orderParams" → "orderParam" (type REGISTRY), or the counts and sums per
 * operation type of "quantityData" → "quantityParam" (type QUANTITY), and the
 * bank's code. "180000" still carries a registry, cut at the bank's 1,000
 * orders or operations.
 */
class RegistryReply
{
public:
    struct Total
    {
        QString type;
        std::optional<qint64> count;
        std::optional<qint64> sum;
    };

    static const QString wrongTypeCode;   // "050000"
    static const QString periodTooLong;   // "170000"
    static const QString truncatedCode;   // "180000"

    explicit RegistryReply(const QJsonObject &reply);

    QString errorCode() const;
    // "the bank refused (170000): …" for a code other than success; empty otherwise.
    QString refusal() const;
    bool isTruncated() const { return errorCode() == truncatedCode; }
    // The bank's word of success (or of a cut registry) and a registry: what a reply needs to show that
    // the orders it lists are all there are.
    bool isReadable() const;
    QList<BankOrder> orders() const;
    QList<Total> totals() const;

private:
    QJsonObject data() const;

    QJsonObject m_reply;
};

#endif // REGISTRYREPLY_H
