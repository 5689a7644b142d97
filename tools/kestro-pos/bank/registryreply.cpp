/*
 * Reads the whole reply in the constructor, the code first: a refused reply leaves the orders
 * empty and the totals absent, so refusal() has to be asked before an empty list means anything.
 * Past that check a missing member is no refusal; it shows only as an absent quantity() or a false
 * hasRegistry().
 */
#include "bank/registryreply.h"

namespace {

std::optional<qint64> plus(const std::optional<qint64> &left, const std::optional<qint64> &right)
{
    return left && right ? std::optional<qint64>(*left + *right) : std::nullopt;
}

} // namespace

const QString RegistryReply::successCode = QStringLiteral("000000");
const QString RegistryReply::truncatedCode = QStringLiteral("180000");

// The four totals are added independently, so one that is absent in a piece spoils only itself.
RegistryReply::Quantity &RegistryReply::Quantity::operator+=(const Quantity &other)
{
    count = plus(count, other.count);
    payments = plus(payments, other.payments);
    returns = plus(returns, other.returns);
    net = plus(net, other.net);
    return *this;
}

RegistryReply::RegistryReply(const QJsonObject &reply)
{
    const QJsonValue code = reply.value(QStringLiteral("errorCode"));
    m_code = BankOrder::textOf(code);
    // Tests the JSON value, so a missing code gets its own message instead of a refusal with
    // nothing to quote.
    if (code.isUndefined()) {
        m_refusal = QStringLiteral("the bank's reply names no errorCode");
        return;
    }
    if (m_code != successCode && m_code != truncatedCode) {
        m_refusal = QStringLiteral("the bank refused (%1): %2")
                        .arg(m_code, BankOrder::textOf(reply.value(QStringLiteral("errorDescription"))));
        return;
    }
    const QJsonValue quantity = reply.value(QStringLiteral("quantityData"));
    if (quantity.isObject())
        m_quantity = quantityOf(quantity.toObject());
    const QJsonValue registry = reply.value(QStringLiteral("registryData"));
    // Kept apart from the orders because toObject() turns a missing member into an empty object,
    // which would otherwise pass for a registry without orders.
    m_hasRegistry = registry.isObject();
    const QJsonValue orders = registry.toObject().value(QStringLiteral("orderParams"));
    for (const QJsonObject &entry : BankOrder::listOf(orders, QStringLiteral("orderParam")))
        m_orders.append(BankOrder::fromRegistryEntry(entry));
}

RegistryReply::Quantity RegistryReply::quantityOf(const QJsonObject &data)
{
    Quantity quantity;
    quantity.count = BankOrder::kopecksOf(data.value(QStringLiteral("totalCount")));
    quantity.payments = BankOrder::kopecksOf(data.value(QStringLiteral("totalPaymentAmount")));
    quantity.returns = BankOrder::kopecksOf(data.value(QStringLiteral("totalRefundAmount")));
    quantity.net = BankOrder::kopecksOf(data.value(QStringLiteral("totalAmount")));
    return quantity;
}
