/*
 * Turns two JSON shapes of an order, the snake_case status reply and the camelCase registry entry,
 * into one BankOrder, and derives from its operations the payment reference and what is left to
 * return. Both readers pass every member through textOf(), kopecksOf() or listOf(), which give an
 * empty or absent value in place of an error. Nothing derived is stored: each call works from the
 * current members, and refundable() combines payment() with returns().
 */
#include "bank/bankorder.h"

#include "bank/returnedmoney.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {

// Doubles hold every integer up to 2^53 exactly; beyond that a kopeck could be lost.
constexpr double largestExactInteger = 9007199254740992.0;

// Compared case-sensitively, so it relies on both readers having upper-cased the type: "pay" from
// the bank matches.
const QString paymentType = QStringLiteral("PAY");

BankOrder::Operation statusOperation(const QJsonObject &operation)
{
    BankOrder::Operation result;
    result.id = BankOrder::textOf(operation.value(QStringLiteral("operation_id")));
    result.type = BankOrder::textOf(operation.value(QStringLiteral("operation_type"))).toUpper();
    result.time = BankOrder::textOf(operation.value(QStringLiteral("operation_date_time")));
    result.amount = BankOrder::kopecksOf(operation.value(QStringLiteral("operation_sum")));
    result.authCode = BankOrder::textOf(operation.value(QStringLiteral("auth_code")));
    result.rrn = BankOrder::textOf(operation.value(QStringLiteral("rrn")));
    result.responseCode = BankOrder::textOf(operation.value(QStringLiteral("response_code")));
    return result;
}

// Fills the same members as statusOperation() from the other spelling. A new member has to be read
// in both, or it stays empty for orders from one of the two sources.
BankOrder::Operation registryOperation(const QJsonObject &operation)
{
    BankOrder::Operation result;
    result.id = BankOrder::textOf(operation.value(QStringLiteral("operationId")));
    result.type = BankOrder::textOf(operation.value(QStringLiteral("operationType"))).toUpper();
    result.time = BankOrder::textOf(operation.value(QStringLiteral("operationDateTime")));
    result.amount = BankOrder::kopecksOf(operation.value(QStringLiteral("operationSum")));
    result.authCode = BankOrder::textOf(operation.value(QStringLiteral("authCode")));
    result.rrn = BankOrder::textOf(operation.value(QStringLiteral("rrn")));
    result.responseCode = BankOrder::textOf(operation.value(QStringLiteral("responseCode")));
    return result;
}

QJsonValue jsonOf(const std::optional<qint64> &kopecks)
{
    // Null marks an unknown amount, as distinct from 0. Amounts read by kopecksOf() stay below
    // 2^53, so the double is exact.
    return kopecks ? QJsonValue(double(*kopecks)) : QJsonValue();
}

} // namespace

BankOrder BankOrder::fromStatusReply(const QJsonObject &reply)
{
    BankOrder order;
    order.orderId = textOf(reply.value(QStringLiteral("order_id")));
    // The presence of the key decides, not its content: with an "order_state" of null the state is
    // empty and "order_status" is not consulted.
    order.state = textOf(reply.value(reply.contains(QStringLiteral("order_state")) ? QStringLiteral("order_state")
                                                                                    : QStringLiteral("order_status")))
                      .toUpper();
    order.amount = kopecksOf(reply.value(QStringLiteral("order_sum")));
    order.currency = textOf(reply.value(QStringLiteral("currency")));
    for (const QJsonObject &operation : listOf(reply.value(QStringLiteral("order_operation_params")), QString()))
        order.operations.append(statusOperation(operation));
    return order;
}

BankOrder BankOrder::fromRegistryEntry(const QJsonObject &entry)
{
    BankOrder order;
    order.orderId = textOf(entry.value(QStringLiteral("orderId")));
    order.orderNumber = textOf(entry.value(QStringLiteral("partnerOrderNumber")));
    order.created = textOf(entry.value(QStringLiteral("orderCreateDate")));
    order.state = textOf(entry.value(QStringLiteral("orderState"))).toUpper();
    order.amount = kopecksOf(entry.value(QStringLiteral("amount")));
    order.currency = textOf(entry.value(QStringLiteral("currency")));
    const QList<QJsonObject> operations =
        listOf(entry.value(QStringLiteral("orderOperationParams")), QStringLiteral("orderOperationParam"));
    for (const QJsonObject &operation : operations)
        order.operations.append(registryOperation(operation));
    return order;
}

std::optional<BankOrder::Operation> BankOrder::payment() const
{
    // Walks from the end, so the position in the list decides which payment is the last, not the
    // operation time.
    for (auto it = operations.crbegin(); it != operations.crend(); ++it) {
        if (it->type == paymentType)
            return *it;
    }
    return std::nullopt;
}

QString BankOrder::paymentReference() const
{
    const std::optional<Operation> paid = payment();
    // Both ids are required. A missing auth code or rrn does not withhold the reference; it is
    // written as an empty text.
    if (!paid || orderId.isEmpty() || paid->id.isEmpty())
        return QString();
    const QJsonObject reference{
        {QStringLiteral("order_id"), orderId},
        {QStringLiteral("operation_id"), paid->id},
        {QStringLiteral("auth_code"), paid->authCode},
        {QStringLiteral("rrn"), paid->rrn},
    };
    return QString::fromUtf8(QJsonDocument(reference).toJson(QJsonDocument::Compact));
}

std::optional<qint64> BankOrder::refundable() const
{
    const std::optional<Operation> paid = payment();
    if (!paid || !paid->amount)
        return std::nullopt;
    // A payment of 1000 with returns totalling 400 leaves 600.
    const std::optional<qint64> returned = ReturnedMoney::total(returns(), *paid->amount);
    return returned ? std::optional<qint64>(*paid->amount - *returned) : std::nullopt;
}

QList<ReturnedMoney::Return> BankOrder::returns() const
{
    QList<ReturnedMoney::Return> found;
    for (const Operation &operation : operations) {
        // A return without an amount is passed on as well; leaving it out would make refundable()
        // overstate what remains.
        if (operation.succeeded() && ReturnedMoney::isReturn(operation.type))
            found.append({operation.type, operation.amount});
    }
    return found;
}

bool BankOrder::Operation::succeeded() const
{
    // The bank writes "00"; a code that is missing or reads zero is a success as well.
    for (const QChar c : responseCode) {
        // An empty code never enters the loop and so succeeds. "00" passes digit by digit, "05"
        // fails at the 5, and a letter fails too.
        if (c != QLatin1Char('0'))
            return false;
    }
    return true;
}

QJsonObject BankOrder::toJson() const
{
    QJsonArray list;
    for (const Operation &operation : operations) {
        list.append(QJsonObject{{QStringLiteral("operationId"), operation.id},
                                {QStringLiteral("type"), operation.type},
                                {QStringLiteral("time"), operation.time},
                                {QStringLiteral("amount"), jsonOf(operation.amount)},
                                {QStringLiteral("authCode"), operation.authCode},
                                {QStringLiteral("rrn"), operation.rrn},
                                {QStringLiteral("responseCode"), operation.responseCode}});
    }
    return QJsonObject{{QStringLiteral("orderId"), orderId},
                       {QStringLiteral("orderNumber"), orderNumber},
                       {QStringLiteral("created"), created},
                       {QStringLiteral("state"), state},
                       {QStringLiteral("amount"), jsonOf(amount)},
                       {QStringLiteral("currency"), currency},
                       {QStringLiteral("operations"), list},
                       {QStringLiteral("reference"), paymentReference()}};
}

std::optional<qint64> BankOrder::kopecksOf(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Whole kopecks only: 400.0 gives 400, 4.5 gives none. The range check has to come before
        // the cast, which is undefined for a double that qint64 cannot hold.
        if (std::trunc(number) != number || std::fabs(number) >= largestExactInteger)
            return std::nullopt;
        return qint64(number);
    }
    const QString text = value.toString();
    // Fifteen digits reach at most 999999999999999, below both 2^53 and the qint64 limit, so
    // toLongLong() cannot overflow. A missing member arrives here as an empty text.
    if (text.isEmpty() || text.size() > 15)
        return std::nullopt;
    // A sign, a blank or a decimal point refuses the whole text, so "4.00" is not mistaken for 4
    // kopecks.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    return text.toLongLong();
}

QString BankOrder::textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // kopecksOf() serves here for its whole-number and range checks, not because the value is
    // money: 12345 becomes "12345", 1.5 an empty text.
    const std::optional<qint64> number = value.isDouble() ? kopecksOf(value) : std::nullopt;
    return number ? QString::number(*number) : QString();
}

QList<QJsonObject> BankOrder::listOf(const QJsonValue &value, const QString &inner)
{
    // Unwraps only when an inner name is given and the value is an object. Without a name, an
    // object is itself the single element. An object that lacks the given name yields an undefined
    // value, which toArray() below reads as an empty list.
    const QJsonValue list = inner.isEmpty() || !value.isObject() ? value : value.toObject().value(inner);
    QList<QJsonObject> elements;
    if (list.isObject()) {
        elements.append(list.toObject());
        return elements;
    }
    for (const QJsonValue &element : list.toArray()) {
        if (element.isObject())
            elements.append(element.toObject());
    }
    return elements;
}
