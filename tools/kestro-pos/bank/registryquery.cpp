/*
 * Works through a queue of pieces of the period, one request each, and folds the replies into one
 * Result. A reply that may be cut is dropped and its two halves go to the front of the queue, so
 * the pieces left stay in time order. For a registry the totals are worked out at the end from the
 * merged orders; for quantities the bank's own totals are added piece by piece. Result.ok is set
 * only once the queue is empty, so an early return leaves it false beside whatever earlier pieces
 * gathered.
 */
#include "bank/registryquery.h"

#include "bank/bankclient.h"
#include "bank/returnedmoney.h"
#include "processing/monotonicclock.h"
#include "terminal/interruption.h"

#include <QSet>

namespace {

// Short enough that an interruption during a pause ends the run at once.
constexpr qint64 sleepStepMilliseconds = 100;

const QString paymentType = QStringLiteral("PAY");

// An absent side makes the sum absent, and it stays so through later additions: 3 plus none is
// none, never 3.
std::optional<qint64> plus(const std::optional<qint64> &left, const std::optional<qint64> &right)
{
    return left && right ? std::optional<qint64>(*left + *right) : std::nullopt;
}

qint64 monotonicMilliseconds()
{
    const struct timespec reading = MonotonicClock::instance().now();
    return qint64(reading.tv_sec) * 1000 + reading.tv_nsec / 1000000;
}

} // namespace

RegistryQuery::RegistryQuery(const BankClient &client) : m_client(client)
{
}

RegistryQuery::Result RegistryQuery::run(const RegistryPeriod &period, const QString &type) const
{
    Result result;
    // Known zeros to add to: a default Quantity is absent throughout and would stay absent
    // whatever was added.
    if (type == BankClient::quantityType)
        result.quantity = {0, 0, 0, 0};
    QList<RegistryPeriod> pieces = period.split();
    QSet<QString> listed;
    qint64 lastStart = 0;
    while (!pieces.isEmpty()) {
        // Checked before a piece is taken off the queue, so the unread span in the message, from
        // the first waiting piece's start to the last one's end, includes it.
        if (result.requests >= maxRequests) {
            result.errorString = QStringLiteral("%1 requests to the bank in this run, the most it makes; "
                                            "%2 is left unread: ask for it in shorter periods")
                                     .arg(maxRequests)
                                     .arg(RegistryPeriod(pieces.first().start(), pieces.last().end()).toText());
            return result;
        }
        // The first request goes out without a pause, as lastStart holds no reading yet.
        if (Interruption::isRequested() || (result.requests > 0 && !paceAfter(lastStart))) {
            result.interrupted = true;
            return result;
        }
        const RegistryPeriod piece = pieces.takeFirst();
        // Read before the request, so the bank's own answering time counts towards the pacing:
        // after a reply that took 300 ms there is no further wait.
        lastStart = monotonicMilliseconds();
        const QueuedExchange::Reply reply = m_client.registry(piece, type);
        ++result.requests;
        // Stands ahead of the failure checks, so a reply that ends the run can still supply the
        // measurement.
        if (!result.bankAheadSeconds)
            result.bankAheadSeconds = reply.bankAheadSeconds();
        if (reply.interrupted) {
            result.interrupted = true;
            return result;
        }
        const RegistryReply registry(reply.body);
        const QString refusal = reply.ok ? registry.refusal() : reply.errorString;
        if (!refusal.isEmpty()) {
            result.networkFailure = reply.networkFailure;
            result.errorString = QStringLiteral("%1: %2").arg(piece.toText(), refusal);
            return result;
        }
        // Without this check the dereference below would have no value to read. It also comes
        // before isFull(), so a cut reply without totals ends the run instead of being halved.
        if (type == BankClient::quantityType && !registry.quantity()) {
            result.errorString = QStringLiteral("%1: the bank's reply holds no quantityData").arg(piece.toText());
            return result;
        }
        if (isFull(registry, type)) {
            if (piece.seconds() > floorSeconds) {
                // This reply is skipped altogether, since adding its totals as well as those of
                // its halves would count them twice. A piece of 61 seconds becomes one of 31 and
                // one of 30, both at the floor.
                pieces = piece.halves() + pieces;
                continue;
            }
            // No continue here: what a full piece at the floor did list is still added below.
            result.truncated.append(piece);
        }
        // Neither this nor a truncated piece stops the run or clears ok, so a caller must look at
        // both lists before taking the result as complete.
        if (type == BankClient::registryType && !registry.hasRegistry())
            result.unreadable.append(piece);
        if (type == BankClient::quantityType)
            result.quantity += *registry.quantity();
        else
            addOrders(&result.orders, &listed, registry.orders());
    }
    // Done after the merge, so an order that two pieces both listed counts once.
    if (type == BankClient::registryType) {
        result.byType = byTypeOf(result.orders);
        result.quantity = quantityOf(result.orders);
    }
    result.ok = true;
    return result;
}

// Counts operations whether or not they succeeded, unlike quantityOf().
QMap<QString, RegistryQuery::TypeTotal> RegistryQuery::byTypeOf(const QList<BankOrder> &orders)
{
    QMap<QString, TypeTotal> totals;
    for (const BankOrder &order : orders) {
        for (const BankOrder::Operation &operation : order.operations) {
            const auto known = totals.constFind(operation.type);
            if (known == totals.constEnd())
                totals.insert(operation.type, {operation.type, 1, operation.amount});
            else
                totals[operation.type] = {operation.type, plus(known->count, 1), plus(known->sum, operation.amount)};
        }
    }
    return totals;
}

RegistryReply::Quantity RegistryQuery::quantityOf(const QList<BankOrder> &orders)
{
    RegistryReply::Quantity quantity{0, 0, 0, 0};
    for (const BankOrder &order : orders) {
        for (const BankOrder::Operation &operation : order.operations) {
            if (!operation.succeeded())
                continue;
            quantity.count = plus(quantity.count, 1);
            if (operation.type == paymentType)
                quantity.payments = plus(quantity.payments, operation.amount);
        }
        const std::optional<BankOrder::Operation> payment = order.payment();
        // No payment means 0 paid, but a payment of unknown amount makes the returns unknown.
        // Payments of 1000 and 500, with 200 refunded from the first and the second reversed, give
        // 1500 paid, 700 returned and 800 net.
        const std::optional<qint64> paid = payment ? payment->amount : std::optional<qint64>(0);
        quantity.returns = plus(quantity.returns, paid ? ReturnedMoney::total(order.returns(), *paid) : std::nullopt);
    }
    quantity.net = quantity.payments && quantity.returns ? std::optional<qint64>(*quantity.payments - *quantity.returns)
                                                         : std::nullopt;
    return quantity;
}

bool RegistryQuery::isFull(const RegistryReply &reply, const QString &type) const
{
    if (reply.isTruncated())
        return true;
    // Exactly the cap counts as full, because a complete list of that length looks the same as a
    // cut one.
    return type == BankClient::registryType && reply.orders().size() >= m_client.settings().registryCap;
}

bool RegistryQuery::paceAfter(qint64 lastStartMilliseconds)
{
    const qint64 resume = lastStartMilliseconds + pacingMilliseconds;
    // The time left is measured anew after each sleep, so an inexact sleep does not add up: 250 ms
    // pass as steps of 100, 100 and 50.
    for (qint64 left = resume - monotonicMilliseconds(); left > 0; left = resume - monotonicMilliseconds()) {
        if (Interruption::isRequested())
            return false;
        MonotonicClock::instance().sleepMicroseconds(qMin(left, sleepStepMilliseconds) * 1000);
    }
    return !Interruption::isRequested();
}

void RegistryQuery::addOrders(QList<BankOrder> *orders, QSet<QString> *listed, const QList<BankOrder> &added)
{
    for (const BankOrder &order : added) {
        // The first copy of an order is the one kept, also when one reply repeats it.
        if (order.orderId.isEmpty() || !listed->contains(order.orderId))
            orders->append(order);
        listed->insert(order.orderId);
    }
}
