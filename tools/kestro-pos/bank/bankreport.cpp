/*
 * Writes orders and totals through a Console, each public method handing over the JSON objects
 * first and then the lines for a person. The two treat gaps differently: JSON gets null for an
 * unknown number and an empty text as it is, while the lines show "?" and "-". Single orders and
 * order tables share operationLines() for their operations. The Console is held by reference, so
 * it must outlive the report.
 */
#include "bank/bankreport.h"

#include "terminal/amountparser.h"
#include "terminal/console.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Keeps an empty text visible, since a blank cell could not be told from the padding of its
// column.
QString orShown(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString countText(const std::optional<qint64> &count)
{
    return count ? QString::number(*count) : QStringLiteral("?");
}

// Null keeps the member in the object, so that a reader can tell an unknown number from 0. The
// test is for presence, not for the value.
QJsonValue jsonOf(const std::optional<qint64> &number)
{
    return number ? QJsonValue(double(*number)) : QJsonValue();
}

} // namespace

BankReport::BankReport(Console &console) : m_console(console)
{
}

void BankReport::order(const BankOrder &order)
{
    m_console.json(QJsonObject{{QStringLiteral("operation"), QStringLiteral("order")},
                               {QStringLiteral("order"), order.toJson()}});
    m_console.line(QStringLiteral("Order %1: %2").arg(orShown(order.orderId), orShown(order.state)));
    if (order.amount)
        m_console.line(QStringLiteral("Amount: %1").arg(amountText(order.amount)));
    if (order.operations.isEmpty()) {
        m_console.line(QStringLiteral("No operations."));
    } else {
        // Negative widths align left, positive ones right, which lines amounts up at their last
        // digit. operationLines() repeats these widths, and the two have to change together or the
        // header no longer sits above its columns.
        m_console.line(QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                           .arg(QStringLiteral("Type"), -8)
                           .arg(QStringLiteral("Time"), -20)
                           .arg(QStringLiteral("Amount"), 12)
                           .arg(QStringLiteral("Auth code"), -9)
                           .arg(QStringLiteral("RRN"), -12)
                           .arg(QStringLiteral("Code"), -4)
                           .arg(QStringLiteral("Operation")));
        operationLines(order, QString());
    }
    const std::optional<qint64> left = order.refundable();
    // Tests for presence, so a payment returned in full still prints its line, with a zero amount.
    if (left)
        m_console.line(QStringLiteral("Left to return: %1").arg(amountText(left)));
    const QString reference = order.paymentReference();
    // The reference is JSON, whose double quotes a shell would strip from an unquoted argument.
    m_console.line(reference.isEmpty() ? QStringLiteral("No payment operation, so no payment reference.")
                                       : QStringLiteral("Payment reference (for refund and cancel): %1")
                                             .arg(shellWord(reference)));
}

void BankReport::orders(const QList<BankOrder> &orders)
{
    // One object per order with no enclosing array, so an empty list hands over no JSON at all.
    for (const BankOrder &order : orders)
        m_console.json(order.toJson());
    if (orders.isEmpty()) {
        m_console.line(QStringLiteral("No paid, refunded or reversed order in the period."));
        return;
    }
    m_console.line(QStringLiteral("%1  %2  %3  %4")
                       .arg(QStringLiteral("Order"), -32)
                       .arg(QStringLiteral("Created (Moscow)"), -20)
                       .arg(QStringLiteral("State"), -8)
                       .arg(QStringLiteral("Amount"), 12));
    for (const BankOrder &order : orders) {
        m_console.line(QStringLiteral("%1  %2  %3  %4")
                           .arg(orShown(order.orderId), -32)
                           .arg(orShown(order.created), -20)
                           .arg(orShown(order.state), -8)
                           .arg(amountText(order.amount), 12));
        // The indent sets the operations off from the order rows, whose columns differ.
        operationLines(order, QStringLiteral("    "));
        const QString reference = order.paymentReference();
        if (!reference.isEmpty())
            m_console.line(QStringLiteral("    reference: %1").arg(shellWord(reference)));
    }
}

void BankReport::byType(const QMap<QString, RegistryQuery::TypeTotal> &totals)
{
    // QMap iterates in ascending key order, so the JSON and the table list the types in the same
    // sequence. The key itself is not printed; the type comes from the entry.
    for (const RegistryQuery::TypeTotal &total : totals) {
        m_console.json(QJsonObject{{QStringLiteral("operationType"), total.type},
                                   {QStringLiteral("count"), jsonOf(total.count)},
                                   {QStringLiteral("sum"), jsonOf(total.sum)}});
    }
    if (totals.isEmpty()) {
        m_console.line(QStringLiteral("No operations in the period."));
        return;
    }
    m_console.line(QStringLiteral("%1  %2  %3").arg(QStringLiteral("Type"), -8).arg(QStringLiteral("Count"), 6).arg(QStringLiteral("Sum"), 14));
    for (const RegistryQuery::TypeTotal &total : totals) {
        m_console.line(QStringLiteral("%1  %2  %3")
                           .arg(orShown(total.type), -8)
                           .arg(countText(total.count), 6)
                           .arg(amountText(total.sum), 14));
    }
}

void BankReport::quantity(const RegistryReply::Quantity &quantity)
{
    // Each of the four figures can be missing on its own. The net is shown as it was given, not
    // computed here from payments and returns.
    m_console.json(QJsonObject{{QStringLiteral("operation"), QStringLiteral("totals")},
                               {QStringLiteral("count"), jsonOf(quantity.count)},
                               {QStringLiteral("payments"), jsonOf(quantity.payments)},
                               {QStringLiteral("returns"), jsonOf(quantity.returns)},
                               {QStringLiteral("net"), jsonOf(quantity.net)}});
    m_console.line(QStringLiteral("%1  %2  %3  %4")
                       .arg(QStringLiteral("Operations"), 10)
                       .arg(QStringLiteral("Payments"), 14)
                       .arg(QStringLiteral("Returns"), 14)
                       .arg(QStringLiteral("Net"), 14));
    // The count is not money: amountText() would treat 400 operations as kopecks and show 4.00.
    m_console.line(QStringLiteral("%1  %2  %3  %4")
                       .arg(countText(quantity.count), 10)
                       .arg(amountText(quantity.payments), 14)
                       .arg(amountText(quantity.returns), 14)
                       .arg(amountText(quantity.net), 14));
}

QString BankReport::amountText(const std::optional<qint64> &kopecks)
{
    return kopecks ? AmountParser::toText(*kopecks) : QStringLiteral("?");
}

QString BankReport::shellWord(const QString &text)
{
    QString word = text;
    // Turns it's into 'it'\''s': the first inner quote closes the word, the escaped one stands for
    // itself, and the next opens the word again. This has to happen before the outer quotes are
    // added, or they would be replaced too.
    word.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + word + QLatin1Char('\'');
}

void BankReport::operationLines(const BankOrder &order, const QString &indent)
{
    // A text longer than its column is not cut but pushes the rest of the row to the right, so ids
    // stay whole. The operation id comes last and needs no width.
    for (const BankOrder::Operation &operation : order.operations) {
        m_console.line(indent
                       + QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                             .arg(orShown(operation.type), -8)
                             .arg(orShown(operation.time), -20)
                             .arg(amountText(operation.amount), 12)
                             .arg(orShown(operation.authCode), -9)
                             .arg(orShown(operation.rrn), -12)
                             .arg(orShown(operation.responseCode), -4)
                             .arg(orShown(operation.id)));
    }
}
