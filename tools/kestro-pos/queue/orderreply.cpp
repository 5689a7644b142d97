/*
 * Answers questions about one bank reply from the JSON object it was given, working the answers
 * out anew at each call. The money questions go through succeeded(), which picks operations by
 * type and response code: paid() takes the last payment among them, and returned() hands the
 * returns and that paid amount to ReturnedMoney. A missing amount reads as no money and a missing
 * text as empty.
 */
#include "queue/orderreply.h"

#include <QJsonArray>

#include <cmath>

namespace {

const QString payType = QStringLiteral("PAY");

// A response code that is missing, or reads 0 as a number or as decimal text, is a success.
bool succeededOperation(const QJsonObject &operation)
{
    const QJsonValue code = operation.value(QStringLiteral("response_code"));
    if (code.isUndefined())
        return true;
    if (code.isDouble())
        return code.toDouble() == 0;
    // Text such as "00" reads as 0 and succeeds; empty text, or a JSON null, does not parse and
    // fails.
    bool ok = false;
    const int number = code.toString().toInt(&ok);
    return ok && number == 0;
}

// Amounts are whole kopecks; anything else counts as nothing rather than being rounded into money.
qint64 amountOf(const QJsonObject &operation)
{
    const double sum = operation.value(QStringLiteral("operation_sum")).toDouble(-1);
    // Up to 1e15 a double holds whole numbers exactly, so the cast loses nothing. 15000 stays
    // 15000, while 150.5, -1 and the text "15000" give 0.
    return sum >= 0 && sum <= 1e15 && std::trunc(sum) == sum ? qint64(sum) : 0;
}

QString textOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

} // namespace

OrderReply::OrderReply(const QJsonObject &reply) : m_reply(reply)
{
}

QString OrderReply::orderId() const
{
    return textOf(m_reply.value(QStringLiteral("order_id")));
}

bool OrderReply::namesOtherOrder(const QString &orderId) const
{
    // An order_id that is present but no string reads as empty, and so differs from any order that
    // has an id.
    return m_reply.contains(QStringLiteral("order_id")) && !namesOrder(orderId);
}

QString OrderReply::state() const
{
    // Presence decides, not content: an "order_state" that is no string gives an empty state, and
    // "order_status" is not looked at.
    const QString field = m_reply.contains(QStringLiteral("order_state")) ? QStringLiteral("order_state")
                                                                          : QStringLiteral("order_status");
    return textOf(m_reply.value(field)).toUpper();
}

OrderReply::Code OrderReply::code() const
{
    const QJsonValue value = m_reply.value(QStringLiteral("error_code"));
    if (value.isUndefined())
        return Code::Absent;
    return value.isString() && value.toString() == QLatin1String("000000") ? Code::Success : Code::Other;
}

QString OrderReply::codeText() const
{
    const QJsonValue value = m_reply.value(QStringLiteral("error_code"));
    return value.isString() ? value.toString() : value.toVariant().toString();
}

QString OrderReply::description() const
{
    return textOf(m_reply.value(QStringLiteral("error_description")));
}

QJsonObject OrderReply::payment() const
{
    const QList<QJsonObject> payments = succeeded([](const QString &type) { return type == payType; });
    // Latest means last in the bank's array; no times are compared.
    return payments.isEmpty() ? QJsonObject() : payments.last();
}

qint64 OrderReply::paid() const
{
    return amountOf(payment());
}

qint64 OrderReply::returned() const
{
    QList<ReturnedMoney::Return> returns;
    for (const QJsonObject &operation : succeeded(&ReturnedMoney::isReturn))
        returns.append(returnOf(operation));
    // Every sum is known here: one that is no whole kopeck counts as nothing.
    return ReturnedMoney::total(returns, paid()).value_or(0);
}

QStringList OrderReply::refundIds() const
{
    // A return without an identifier adds an empty text, so the list's size is still the number of
    // returns.
    QStringList ids;
    for (const QJsonObject &operation : succeeded(&ReturnedMoney::isReturn))
        ids.append(textOf(operation.value(QStringLiteral("operation_id"))));
    return ids;
}

bool OrderReply::showsNewRefund(qint64 amount, const QStringList &knownIds) const
{
    const qint64 payment = paid();
    for (const QJsonObject &operation : succeeded(&ReturnedMoney::isReturn)) {
        // With A known, a return A of 500 does not count as a new refund of 500, while a return B
        // of 500 does.
        if (ReturnedMoney::amountOf(returnOf(operation), payment) == amount
            && !knownIds.contains(textOf(operation.value(QStringLiteral("operation_id")))))
            return true;
    }
    return false;
}

QList<QJsonObject> OrderReply::succeeded(const std::function<bool(const QString &type)> &isOfType) const
{
    QList<QJsonObject> operations;
    for (const QJsonValue &element : m_reply.value(QStringLiteral("order_operation_params")).toArray()) {
        const QJsonObject operation = element.toObject();
        if (isOfType(textOf(operation.value(QStringLiteral("operation_type")))) && succeededOperation(operation))
            operations.append(operation);
    }
    return operations;
}

ReturnedMoney::Return OrderReply::returnOf(const QJsonObject &operation)
{
    return {textOf(operation.value(QStringLiteral("operation_type"))), amountOf(operation)};
}
