#include "bank/registryreply.h"

const QString RegistryReply::wrongTypeCode = QStringLiteral("050000");
const QString RegistryReply::periodTooLong = QStringLiteral("170000");
const QString RegistryReply::truncatedCode = QStringLiteral("180000");

RegistryReply::RegistryReply(const QJsonObject &reply) : m_reply(reply)
{
}

QString RegistryReply::errorCode() const
{
    return BankOrder::textOf(m_reply.value(QStringLiteral("error_code")));
}

QString RegistryReply::refusal() const
{
    const QString code = errorCode();
    if (code.isEmpty() || code == QLatin1String("000000"))
        return QString();
    return QStringLiteral("the bank refused (%1): %2")
        .arg(code, BankOrder::textOf(m_reply.value(QStringLiteral("error_description"))));
}

bool RegistryReply::isReadable() const
{
    return (errorCode() == QLatin1String("000000") || isTruncated())
        && m_reply.value(QStringLiteral("registryData")).isObject();
}

QList<BankOrder> RegistryReply::orders() const
{
    QList<BankOrder> orders;
    for (const QJsonObject &entry : BankOrder::listOf(data().value(QStringLiteral("orderParams")), QStringLiteral("orderParam")))
        orders.append(BankOrder::fromRegistryEntry(entry));
    return orders;
}

QList<RegistryReply::Total> RegistryReply::totals() const
{
    QList<Total> totals;
    for (const QJsonObject &entry :
         BankOrder::listOf(data().value(QStringLiteral("quantityData")), QStringLiteral("quantityParam"))) {
        totals.append({BankOrder::textOf(entry.value(QStringLiteral("operationType"))).toUpper(),
                       BankOrder::kopecksOf(entry.value(QStringLiteral("operationCount"))),
                       BankOrder::kopecksOf(entry.value(QStringLiteral("operationSum")))});
    }
    return totals;
}

QJsonObject RegistryReply::data() const
{
    return m_reply.value(QStringLiteral("registryData")).toObject();
}
