#include "bank/registryquery.h"

#include "bank/bankclient.h"
#include "terminal/interruption.h"

#include <QSet>

namespace {

std::optional<qint64> plus(const std::optional<qint64> &left, const std::optional<qint64> &right)
{
    return left && right ? std::optional<qint64>(*left + *right) : std::nullopt;
}

} // namespace

RegistryQuery::RegistryQuery(const BankClient &client) : m_client(client)
{
}

RegistryQuery::Result RegistryQuery::run(const RegistryPeriod &period, const QString &type) const
{
    Result result;
    QList<RegistryPeriod> pieces = period.split();
    while (!pieces.isEmpty()) {
        if (Interruption::isRequested()) {
            result.interrupted = true;
            return result;
        }
        const RegistryPeriod piece = pieces.takeFirst();
        const QueuedExchange::Reply reply = m_client.registry(piece, type);
        ++result.requests;
        if (!result.bankAheadSeconds)
            result.bankAheadSeconds = reply.bankAheadSeconds();
        const RegistryReply registry(reply.body);
        if (!reply.ok && !registry.isTruncated()) {
            result.networkFailure = reply.networkFailure;
            result.errorString = QStringLiteral("%1: %2").arg(piece.toText(), registry.refusal().isEmpty() ? reply.errorString
                                                                                                          : registry.refusal());
            return result;
        }
        if (registry.isTruncated() && piece.canHalve()) {
            pieces = piece.halves() + pieces;
            continue;
        }
        if (registry.isTruncated())
            result.truncated.append(piece);
        if (!registry.isReadable())
            result.unreadable.append(piece);
        add(&result, registry, type);
    }
    if (type == BankClient::registryType)
        result.totals = totalsOf(result.orders);
    result.ok = true;
    return result;
}

QMap<QString, RegistryReply::Total> RegistryQuery::totalsOf(const QList<BankOrder> &orders)
{
    QMap<QString, RegistryReply::Total> totals;
    for (const BankOrder &order : orders) {
        for (const BankOrder::Operation &operation : order.operations)
            addTotal(&totals, {operation.type, 1, operation.amount});
    }
    return totals;
}

void RegistryQuery::add(Result *result, const RegistryReply &reply, const QString &type)
{
    if (type == BankClient::quantityType) {
        for (const RegistryReply::Total &total : reply.totals())
            addTotal(&result->totals, total);
        return;
    }
    QSet<QString> listed;
    for (const BankOrder &order : result->orders)
        listed.insert(order.orderId);
    for (const BankOrder &order : reply.orders()) {
        if (order.orderId.isEmpty() || !listed.contains(order.orderId))
            result->orders.append(order);
        listed.insert(order.orderId);
    }
}

void RegistryQuery::addTotal(QMap<QString, RegistryReply::Total> *totals, const RegistryReply::Total &total)
{
    const auto known = totals->constFind(total.type);
    if (known == totals->constEnd()) {
        totals->insert(total.type, total);
        return;
    }
    (*totals)[total.type] = {total.type, plus(known->count, total.count), plus(known->sum, total.sum)};
}
