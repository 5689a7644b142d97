#include "bank/outcomelookup.h"

#include "bank/bankclient.h"
#include "bank/bankorder.h"
#include "bank/bankreport.h"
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
#include <QRegularExpression>

namespace {

// The till's clock and the bank's may differ by this much.
constexpr int clockMarginSeconds = 120;
constexpr qint64 sleepStepMilliseconds = 100;

const QString refundType = QStringLiteral("REFUND");

// The partner order number that the payment system makes for one of the till's documents ("<pid>-<n>").
const QRegularExpression tillDocumentNumber(QStringLiteral("^0*\\d+-\\d+_\\d+$"));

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

} // namespace

OutcomeLookup::OutcomeLookup(Console &console) : m_console(console)
{
}

int OutcomeLookup::payment(const QString &documentId, int amount, const QDateTime &started, const QString &retryCommand)
{
    const RegistryPeriod period(started.addSecs(-clockMarginSeconds), now().addSecs(clockMarginSeconds));
    const QString howToAsk = QStringLiteral("kestro-pos registry %1 %2")
                                 .arg(localArgument(period.start()), localArgument(period.end()));
    m_console.line(QStringLiteral("The bank's reply was lost: whether the payment of %1 was made is unknown. "
                                  "Asking the bank...")
                       .arg(AmountParser::toText(amount)));
    BankSettings settings;
    QString reason;
    if (!settings.read(&reason))
        return unknown(reason, howToAsk);
    BankClient bank(settings);
    if (!bank.prepare(&reason))
        return unknown(reason, howToAsk);

    RegistryQuery::Result registry;
    const bool answered = ask(settings, [&](QString *why) {
        registry = RegistryQuery(bank).run(period, BankClient::registryType);
        *why = registry.errorString;
        return registry.ok || !registry.networkFailure;
    });
    if (!answered || !registry.ok)
        return unknown(registry.errorString, howToAsk);

    // A partner order number of the till's own form names its document, and then settles it; otherwise
    // any payment of the amount whose number is not of that form may be this one.
    QList<BankOrder> payments;
    QList<BankOrder> possible;
    for (const BankOrder &order : registry.orders) {
        const std::optional<BankOrder::Operation> paid = order.payment();
        if (paid && namesDocument(order.orderNumber, documentId))
            payments.append(order);
        else if (paid && paid->amount == amount && !tillDocumentNumber.match(order.orderNumber).hasMatch())
            possible.append(order);
    }
    const QString what = QStringLiteral("payment of %1 on terminal %2 since %3")
                             .arg(AmountParser::toText(amount), settings.terminalId, localText(started));
    if (payments.isEmpty() && possible.isEmpty()) {
        report(QStringLiteral("not made"),
               QStringLiteral("The bank holds no %1: the payment was not made.").arg(what), nullptr, retryCommand);
        return ExitRefused;
    }
    if (payments.size() != 1) {
        BankReport(m_console).orders(payments + possible);
        report(QStringLiteral("ambiguous"),
               QStringLiteral("The bank holds %1 order(s) that may be this %2; ask the buyer before taking it again.")
                   .arg(payments.size() + possible.size())
                   .arg(what),
               nullptr, QString());
        return ExitRefused;
    }
    BankReport(m_console).order(payments.first());
    report(QStringLiteral("paid"),
           QStringLiteral("The bank holds this %1: the payment was made; do not take it again.").arg(what),
           &payments.first(), QString());
    return ExitSuccess;
}

int OutcomeLookup::refund(const QString &reference, int amount, const QDateTime &started, const QString &retryCommand)
{
    const QString orderId = orderIdOf(reference);
    const QString howToAsk = QStringLiteral("kestro-pos order %1").arg(BankReport::shellWord(orderId));
    m_console.line(QStringLiteral("The bank's reply was lost: whether %1 was returned is unknown. Asking the bank...")
                       .arg(AmountParser::toText(amount)));
    BankSettings settings;
    QString reason;
    if (orderId.isEmpty())
        return unknown(QStringLiteral("the payment reference names no order"), QString());
    if (!settings.read(&reason))
        return unknown(reason, howToAsk);
    BankClient bank(settings);
    if (!bank.prepare(&reason))
        return unknown(reason, howToAsk);

    QueuedExchange::Reply status;
    const bool answered = ask(settings, [&](QString *why) {
        status = bank.orderStatus(orderId);
        *why = status.errorString;
        return status.ok || !status.networkFailure;
    });
    if (!answered || !status.ok)
        return unknown(status.errorString, howToAsk);

    const BankOrder order = BankOrder::fromStatusReply(status.body);
    BankReport(m_console).order(order);
    QList<BankOrder::Operation> uncertain;
    for (const BankOrder::Operation &operation : order.operations) {
        if (operation.type != refundType || operation.amount != amount)
            continue;
        const Moment moment = momentOf(operation.time, started);
        if (moment == Moment::After) {
            report(QStringLiteral("returned"),
                   QStringLiteral("The bank holds the return of %1 (operation %2): it was made; do not return it again.")
                       .arg(AmountParser::toText(amount), operation.id),
                   &order, QString());
            return ExitSuccess;
        }
        if (moment != Moment::Before)
            uncertain.append(operation);
    }
    if (!uncertain.isEmpty()) {
        report(QStringLiteral("ambiguous"),
               QStringLiteral("The bank holds a return of %1 (operation %2, %3) that may be an earlier one or this one; "
                              "check with the buyer before returning again.")
                   .arg(AmountParser::toText(amount), uncertain.first().id, uncertain.first().time),
               &order, QString());
        return ExitRefused;
    }
    report(QStringLiteral("not made"),
           QStringLiteral("The bank holds no return of %1 since %2: it was not made.")
               .arg(AmountParser::toText(amount), localText(started)),
           &order, retryCommand);
    return ExitRefused;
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
    if (order.state == QLatin1String("REVERSED") || (left && *left == 0)) {
        report(QStringLiteral("already cancelled"),
               QStringLiteral("The bank holds order %1 as %2: the payment is already cancelled or returned in full; "
                              "nothing is left to return.")
                   .arg(orderId, order.state),
               &order, QString());
    } else if (order.state == QLatin1String("REFUNDED") && left && *left < amount) {
        report(QStringLiteral("already refunded"),
               QStringLiteral("The bank holds order %1 as REFUNDED: only %2 is left to return, less than %3.")
                   .arg(orderId, AmountParser::toText(*left), AmountParser::toText(amount)),
               &order, QString());
    }
}

QString OutcomeLookup::orderIdOf(const QString &reference)
{
    return QJsonDocument::fromJson(reference.toUtf8()).object().value(QStringLiteral("order_id")).toString();
}

bool OutcomeLookup::namesDocument(const QString &orderNumber, const QString &documentId)
{
    // The payment system writes "<document>_<milliseconds>", padded on the left with zeros.
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("0*%1_\\d+").arg(QRegularExpression::escape(documentId))));
    return !documentId.isEmpty() && pattern.match(orderNumber).hasMatch();
}

OutcomeLookup::Moment OutcomeLookup::momentOf(const QString &time, const QDateTime &started)
{
    const QDateTime moment = QDateTime::fromString(time, Qt::ISODate);
    if (!moment.isValid() || moment.timeSpec() == Qt::LocalTime)
        return Moment::Unknown;
    const QDateTime second = started.addMSecs(-started.time().msec());
    if (moment >= second)
        return Moment::After;
    return moment >= second.addSecs(-clockMarginSeconds) ? Moment::Around : Moment::Before;
}

bool OutcomeLookup::ask(const BankSettings &settings, const std::function<bool(QString *reason)> &question)
{
    const qint64 deadline = monotonicMilliseconds() + qint64(qMax(0, settings.retryDuration)) * 1000;
    const qint64 interval = qint64(qMax(1, settings.retryInterval)) * 1000;
    QString reason;
    while (!question(&reason)) {
        if (Interruption::isRequested() || monotonicMilliseconds() + interval > deadline)
            return false;
        m_console.line(QStringLiteral("The bank does not answer (%1); asking again in %2 s.")
                           .arg(reason)
                           .arg(interval / 1000));
        // In short steps, so that Ctrl-C ends the wait at once.
        const qint64 resume = monotonicMilliseconds() + interval;
        for (qint64 left = interval; left > 0 && !Interruption::isRequested(); left = resume - monotonicMilliseconds())
            MonotonicClock::instance().sleepMicroseconds(qMin(left, sleepStepMilliseconds) * 1000);
    }
    return true;
}

int OutcomeLookup::unknown(const QString &reason, const QString &howToAsk)
{
    const bool interrupted = Interruption::isRequested();
    const QString why = interrupted ? QStringLiteral("interrupted before the bank answered") : reason;
    m_console.json(QJsonObject{{QStringLiteral("operation"), QStringLiteral("lookup")},
                               {QStringLiteral("outcome"), QStringLiteral("unknown")},
                               {QStringLiteral("reason"), why},
                               {QStringLiteral("ask"), howToAsk}});
    m_console.error(QStringLiteral("the outcome stays unknown: %1").arg(why));
    if (!howToAsk.isEmpty())
        m_console.line(QStringLiteral("Ask the bank later: %1").arg(howToAsk));
    return interrupted ? ExitInterrupted : ExitNetworkFailure;
}

void OutcomeLookup::report(const QString &outcome, const QString &text, const BankOrder *order,
                           const QString &retryCommand)
{
    m_console.json(QJsonObject{{QStringLiteral("operation"), QStringLiteral("lookup")},
                               {QStringLiteral("outcome"), outcome},
                               {QStringLiteral("orderId"), order ? order->orderId : QString()},
                               {QStringLiteral("state"), order ? order->state : QString()},
                               {QStringLiteral("reference"), order ? order->paymentReference() : QString()},
                               {QStringLiteral("retry"), retryCommand}});
    m_console.line(text);
    if (!retryCommand.isEmpty())
        m_console.line(QStringLiteral("To try again: %1").arg(retryCommand));
}
