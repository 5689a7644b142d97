#include "bank/outcomelookup.h"

#include "bank/bankclient.h"
#include "bank/bankorder.h"
#include "bank/bankreport.h"
#include "bank/registryperiod.h"
#include "bank/registryquery.h"
#include "currenttime.h"
#include "exitstatus.h"
#include "mockfactory.h"
#include "processing/monotonicclock.h"
#include "terminal/amountparser.h"
#include "terminal/console.h"
#include "terminal/interruption.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace {

constexpr qint64 sleepStepMilliseconds = 100;

QDateTime now()
{
    return MockFactory<CurrentTime>::creator()->getCurrentDateTime().toUTC();
}

qint64 monotonicMilliseconds()
{
    const struct timespec reading = MonotonicClock::instance().now();
    return qint64(reading.tv_sec) * 1000 + reading.tv_nsec / 1000000;
}

QString localText(const QDateTime &moment)
{
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString localArgument(const QDateTime &moment)
{
    // An argument of the command to retry, which reads Latin digits.
    return QLocale::c().toString(moment.toLocalTime(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

// The minutes around the request on the bank's clock, which writes the registry's times.
RegistryPeriod periodAround(const QDateTime &sent, qint64 bankAheadSeconds)
{
    const int margin = OutcomeDecision::clockMarginSeconds;
    return RegistryPeriod(sent.addSecs(bankAheadSeconds - margin), now().addSecs(bankAheadSeconds + margin));
}

QString registryCommand(const RegistryPeriod &period)
{
    return QStringLiteral("kestro-pos registry %1 %2").arg(localArgument(period.start()), localArgument(period.end()));
}

QString outcomeName(OutcomeDecision::Outcome outcome)
{
    switch (outcome) {
    case OutcomeDecision::Outcome::Made:
        return QStringLiteral("made");
    case OutcomeDecision::Outcome::NotMade:
        return QStringLiteral("not made");
    case OutcomeDecision::Outcome::Ambiguous:
        return QStringLiteral("ambiguous");
    case OutcomeDecision::Outcome::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace

OutcomeLookup::OutcomeLookup(Console &console) : m_console(console)
{
}

int OutcomeLookup::payment(const QString &documentId, int amount, const QDateTime &started, const QString &retryCommand)
{
    const QDateTime sent = started.toUTC();
    qint64 bankAhead = 0;
    m_console.line(QStringLiteral("The bank's reply was lost or could not be read: whether the payment of %1 was made "
                                  "is unknown. Asking the bank...")
                       .arg(AmountParser::toText(amount)));
    BankSettings settings;
    QString reason;
    if (!settings.read(&reason))
        return unknown(reason, registryCommand(periodAround(sent, bankAhead)));
    BankClient bank(settings);
    if (!bank.prepare(&reason))
        return unknown(reason, registryCommand(periodAround(sent, bankAhead)));

    OutcomeDecision::Request request;
    request.documentId = documentId;
    request.amount = amount;
    request.sent = sent;
    const OutcomeDecision decision = decide(settings, [&] {
        RegistryQuery::Result registry = RegistryQuery(bank).run(periodAround(sent, bankAhead), BankClient::registryType);
        // A bank whose clock is far from the till's wrote the payment outside the minutes asked for.
        if (registry.ok && registry.bankAheadSeconds
            && qAbs(*registry.bankAheadSeconds - bankAhead) > OutcomeDecision::clockMarginSeconds / 2) {
            bankAhead = *registry.bankAheadSeconds;
            registry = RegistryQuery(bank).run(periodAround(sent, bankAhead), BankClient::registryType);
        }
        return OutcomeDecision::ofPayment(request, registry);
    });
    const QString what = QStringLiteral("The payment of %1 on terminal %2 at %3")
                             .arg(AmountParser::toText(amount), settings.terminalId, localText(started));
    return report(decision, what, retryCommand, registryCommand(periodAround(sent, bankAhead)));
}

int OutcomeLookup::refund(const QString &reference, int amount, const QDateTime &started, const QString &retryCommand)
{
    const QString orderId = orderIdOf(reference);
    const QString howToAsk = QStringLiteral("kestro-pos order %1").arg(BankReport::shellWord(orderId));
    m_console.line(QStringLiteral("The bank's reply was lost or could not be read: whether %1 was returned is unknown. "
                                  "Asking the bank...")
                       .arg(AmountParser::toText(amount)));
    if (orderId.isEmpty())
        return unknown(QStringLiteral("the payment reference names no order"), QString());
    BankSettings settings;
    QString reason;
    if (!settings.read(&reason))
        return unknown(reason, howToAsk);
    BankClient bank(settings);
    if (!bank.prepare(&reason))
        return unknown(reason, howToAsk);

    OutcomeDecision::Request request;
    request.orderId = orderId;
    request.amount = amount;
    request.sent = started.toUTC();
    const OutcomeDecision decision =
        decide(settings, [&] { return OutcomeDecision::ofReturn(request, bank.orderStatus(orderId)); });
    const QString what = QStringLiteral("The return of %1 of order %2 at %3")
                             .arg(AmountParser::toText(amount), orderId, localText(started));
    return report(decision, what, retryCommand, howToAsk);
}

void OutcomeLookup::explainRefusal(const QString &reference, int amount)
{
    const QString orderId = orderIdOf(reference);
    BankSettings settings;
    QString reason;
    if (orderId.isEmpty() || !settings.read(&reason))
        return;
    BankClient bank(settings);
    if (!bank.prepare(&reason))
        return;
    const QueuedExchange::Reply status = bank.orderStatus(orderId);
    if (!status.ok)
        return;

    const BankOrder order = BankOrder::fromStatusReply(status.body);
    const std::optional<qint64> left = order.refundable();
    QString outcome;
    QString text;
    if (order.state == QLatin1String("REVERSED") || (left && *left == 0)) {
        outcome = QStringLiteral("already cancelled");
        text = QStringLiteral("The bank holds order %1 as %2: the payment is already cancelled or returned in full; "
                              "nothing is left to return.")
                   .arg(orderId, order.state);
    } else if (order.state == QLatin1String("REFUNDED") && left && *left < amount) {
        outcome = QStringLiteral("already refunded");
        text = QStringLiteral("The bank holds order %1 as REFUNDED: only %2 is left to return, less than %3.")
                   .arg(orderId, AmountParser::toText(*left), AmountParser::toText(amount));
    }
    if (text.isEmpty())
        return;
    m_console.json(QJsonObject{{QStringLiteral("operation"), QStringLiteral("lookup")},
                               {QStringLiteral("outcome"), outcome},
                               {QStringLiteral("orderId"), order.orderId},
                               {QStringLiteral("state"), order.state},
                               {QStringLiteral("reference"), order.paymentReference()}});
    m_console.line(text);
}

QString OutcomeLookup::orderIdOf(const QString &reference)
{
    return QJsonDocument::fromJson(reference.toUtf8()).object().value(QStringLiteral("order_id")).toString();
}

OutcomeDecision OutcomeLookup::decide(const BankSettings &settings, const std::function<OutcomeDecision()> &question)
{
    const qint64 deadline = monotonicMilliseconds() + qint64(qMax(0, settings.retryDuration)) * 1000;
    const qint64 interval = qint64(qMax(1, settings.retryInterval)) * 1000;
    OutcomeDecision decision = question();
    while (decision.askAgain && !Interruption::isRequested() && monotonicMilliseconds() + interval <= deadline) {
        m_console.line(QStringLiteral("The bank's answer does not settle it yet (%1); asking again in %2 s.")
                           .arg(decision.reason)
                           .arg(interval / 1000));
        // In short steps, so that Ctrl-C ends the wait at once.
        const qint64 resume = monotonicMilliseconds() + interval;
        for (qint64 left = interval; left > 0 && !Interruption::isRequested(); left = resume - monotonicMilliseconds())
            MonotonicClock::instance().sleepMicroseconds(qMin(left, sleepStepMilliseconds) * 1000);
        if (!Interruption::isRequested())
            decision = question();
    }
    return decision;
}

int OutcomeLookup::report(const OutcomeDecision &decision, const QString &what, const QString &retryCommand,
                          const QString &howToAsk)
{
    if (decision.orders.size() == 1)
        BankReport(m_console).order(decision.orders.first());
    else if (!decision.orders.isEmpty())
        BankReport(m_console).orders(decision.orders);
    if (decision.outcome == OutcomeDecision::Outcome::Unknown)
        return unknown(decision.reason, howToAsk);

    const bool notMade = decision.outcome == OutcomeDecision::Outcome::NotMade;
    const BankOrder order = decision.orders.size() == 1 ? decision.orders.first() : BankOrder();
    m_console.json(QJsonObject{{QStringLiteral("operation"), QStringLiteral("lookup")},
                               {QStringLiteral("outcome"), outcomeName(decision.outcome)},
                               {QStringLiteral("reason"), decision.reason},
                               {QStringLiteral("orderId"), order.orderId},
                               {QStringLiteral("state"), order.state},
                               {QStringLiteral("reference"), order.paymentReference()},
                               {QStringLiteral("retry"), notMade ? retryCommand : QString()}});
    switch (decision.outcome) {
    case OutcomeDecision::Outcome::Made:
        m_console.line(QStringLiteral("%1 was made: %2. Do not repeat it.").arg(what, decision.reason));
        return ExitSuccess;
    case OutcomeDecision::Outcome::NotMade:
        m_console.line(QStringLiteral("%1 was not made: %2.").arg(what, decision.reason));
        m_console.line(QStringLiteral("To try again: %1").arg(retryCommand));
        return ExitRefused;
    default:
        m_console.line(QStringLiteral("Whether %1 was made is ambiguous: %2. Ask the buyer before repeating it.")
                           .arg(what.at(0).toLower() + what.mid(1), decision.reason));
        return ExitRefused;
    }
}

int OutcomeLookup::unknown(const QString &reason, const QString &howToAsk)
{
    const bool interrupted = Interruption::isRequested();
    const QString why = interrupted ? QStringLiteral("interrupted before the bank answered") : reason;
    m_console.json(QJsonObject{{QStringLiteral("operation"), QStringLiteral("lookup")},
                               {QStringLiteral("outcome"), QStringLiteral("unknown")},
                               {QStringLiteral("reason"), why},
                               {QStringLiteral("ask"), howToAsk},
                               {QStringLiteral("retry"), QString()}});
    m_console.error(QStringLiteral("the outcome stays unknown: %1").arg(why));
    if (!howToAsk.isEmpty())
        m_console.line(QStringLiteral("Ask the bank again later: %1").arg(howToAsk));
    return interrupted ? ExitInterrupted : ExitNetworkFailure;
}
