#include "bank/outcomedecision.h"

#include "bank/registryperiod.h"
#include "bank/returnedmoney.h"
#include "terminal/amountparser.h"

#include <QRegularExpression>

namespace {

// A status writes its operations' times with their zone; one without it could be the bank's or the till's.
QDateTime statusTime(const QString &text)
{
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    return moment.timeSpec() == Qt::LocalTime ? QDateTime() : moment;
}

QString periodsText(const QList<RegistryPeriod> &periods)
{
    QStringList texts;
    for (const RegistryPeriod &period : periods)
        texts.append(period.toText());
    return texts.join(QStringLiteral(", "));
}

} // namespace

OutcomeDecision OutcomeDecision::ofPayment(const Request &request, const RegistryQuery::Result &registry)
{
    if (!registry.ok) {
        OutcomeDecision decision = of(Outcome::Unknown, registry.errorString);
        decision.askAgain = registry.networkFailure;
        return decision;
    }
    if (!registry.unreadable.isEmpty())
        return of(Outcome::Unknown, QStringLiteral("the bank's registry of %1 cannot be read")
                                        .arg(periodsText(registry.unreadable)));
    if (!registry.truncated.isEmpty())
        return of(Outcome::Unknown, QStringLiteral("the bank's registry of %1 is incomplete: the bank cut it")
                                        .arg(periodsText(registry.truncated)));

    QList<BankOrder> mine;
    for (const BankOrder &order : registry.orders) {
        if (order.orderId.isEmpty() || order.orderNumber.isEmpty())
            return of(Outcome::Unknown, QStringLiteral("the bank's registry lists an order without its id or number"));
        if (namesDocument(order.orderNumber, request.documentId))
            mine.append(order);
    }
    if (mine.isEmpty())
        return of(Outcome::NotMade, QStringLiteral("the bank's registry holds no order of this payment"));
    if (mine.size() > 1)
        return of(Outcome::Ambiguous, QStringLiteral("the bank's registry holds %1 orders of this payment").arg(mine.size()),
                  mine);

    const BankOrder &order = mine.first();
    const std::optional<BankOrder::Operation> paid = order.payment();
    if (!paid || !paid->amount)
        return of(Outcome::Unknown, QStringLiteral("the bank's registry lists order %1 of this payment without "
                                                   "the payment's amount")
                                        .arg(order.orderId));
    if (*paid->amount != request.amount)
        return of(Outcome::Ambiguous, QStringLiteral("order %1 of this payment is paid with %2, not %3")
                                          .arg(order.orderId, AmountParser::toText(*paid->amount),
                                               AmountParser::toText(request.amount)),
                  mine);
    switch (momentOf(RegistryPeriod::fromBankText(paid->time), request.sent, registry.bankAheadSeconds)) {
    case Moment::After:
    case Moment::Around:
        // Within the margin of clocks never compared, the request's own number is what tells.
        return of(Outcome::Made, QStringLiteral("the bank holds order %1 of this payment, paid at %2")
                                     .arg(order.orderId, paid->time),
                  mine);
    case Moment::Before:
        return of(Outcome::Ambiguous, QStringLiteral("order %1 of this payment was paid at %2, before the request")
                                          .arg(order.orderId, paid->time),
                  mine);
    case Moment::Unknown:
        break;
    }
    return of(Outcome::Ambiguous, QStringLiteral("order %1 of this payment was paid at \"%2\", which cannot be placed "
                                                 "against the request")
                                      .arg(order.orderId, paid->time),
              mine);
}

OutcomeDecision OutcomeDecision::ofReturn(const Request &request, const QueuedExchange::Reply &status)
{
    if (!status.ok) {
        OutcomeDecision decision = of(Outcome::Unknown, status.errorString);
        decision.askAgain = status.networkFailure;
        return decision;
    }
    const BankOrder order = BankOrder::fromStatusReply(status.body);
    if (order.orderId != request.orderId)
        return of(Outcome::Unknown, QStringLiteral("the bank's status answers about another order"));
    if (order.state.isEmpty() || !order.payment())
        return of(Outcome::Unknown, QStringLiteral("the bank's status of order %1 shows no state or no payment")
                                        .arg(order.orderId));

    int after = 0;
    int uncertain = 0;
    for (const BankOrder::Operation &operation : order.operations) {
        if (!ReturnedMoney::isReturn(operation.type) || (operation.amount && *operation.amount != request.amount))
            continue;
        const Moment moment = operation.amount ? momentOf(statusTime(operation.time), request.sent, status.bankAheadSeconds())
                                               : Moment::Unknown;
        if (moment == Moment::After)
            ++after;
        else if (moment != Moment::Before)
            ++uncertain;
    }
    const QString amount = AmountParser::toText(request.amount);
    if (after == 1 && uncertain == 0)
        return of(Outcome::Made, QStringLiteral("the bank holds a return of %1 after the request").arg(amount), {order});
    if (after + uncertain > 0)
        return of(Outcome::Ambiguous, QStringLiteral("the bank holds %1 return(s) of %2 that may be this one")
                                          .arg(after + uncertain)
                                          .arg(amount),
                  {order});
    OutcomeDecision decision = of(Outcome::Unknown, QStringLiteral("the bank's status shows no return of %1 since the "
                                                                   "request yet, and a status can lag behind a return")
                                                        .arg(amount),
                                  {order});
    decision.askAgain = true;
    return decision;
}

bool OutcomeDecision::namesDocument(const QString &orderNumber, const QString &documentId)
{
    // The payment system writes "<document>_<milliseconds>", padded on the left with zeros.
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("0*%1_\\d+").arg(QRegularExpression::escape(documentId))));
    return !documentId.isEmpty() && pattern.match(orderNumber).hasMatch();
}

OutcomeDecision::Moment OutcomeDecision::momentOf(const QDateTime &time, const QDateTime &sent,
                                                  const std::optional<qint64> &bankAheadSeconds)
{
    if (!time.isValid() || !sent.isValid())
        return Moment::Unknown;
    // Where the request stood on the bank's clock, to the second the bank writes.
    const QDateTime second = sent.addMSecs(-sent.time().msec());
    if (!bankAheadSeconds) {
        if (time >= second.addSecs(clockMarginSeconds))
            return Moment::After;
        return time < second.addSecs(-clockMarginSeconds) ? Moment::Before : Moment::Around;
    }
    return time >= second.addSecs(*bankAheadSeconds - measureToleranceSeconds) ? Moment::After : Moment::Before;
}

OutcomeDecision OutcomeDecision::of(Outcome outcome, const QString &reason, const QList<BankOrder> &orders)
{
    OutcomeDecision decision;
    decision.outcome = outcome;
    decision.reason = reason;
    decision.orders = orders;
    return decision;
}
