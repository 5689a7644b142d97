/*
 * Answers questions about one stored reply, reading the JSON afresh on each call, so the methods
 * can be called in any order. The payment operation is chosen by time first, and the response code
 * only settles a tie.
 */
#include "bank/bankreply.h"

#include <QDateTime>

#include <cmath>

namespace {

QDateTime operationTime(const QJsonObject &operation)
{
    return QDateTime::fromString(operation.value(QStringLiteral("operation_date_time")).toString(), Qt::ISODateWithMs);
}

// Invalid times are equal to each other and earlier than every valid one.
int compareTimes(const QDateTime &left, const QDateTime &right)
{
    if (!left.isValid() || !right.isValid())
        return int(left.isValid()) - int(right.isValid());
    return left < right ? -1 : (right < left ? 1 : 0);
}

// Only a whole non-zero JSON number is a failure: 5 fails, while 0, 0.5, a missing code and a code
// written as text count as success.
bool succeeded(const QJsonObject &operation)
{
    const QJsonValue code = operation.value(QStringLiteral("response_code"));
    if (!code.isDouble())
        return true;
    const double number = code.toDouble();
    return number == 0 || std::trunc(number) != number;
}

} // namespace

BankReply::BankReply(const QJsonObject &reply) : m_reply(reply)
{
}

QString BankReply::orderState() const
{
    const QString field = m_reply.contains(QStringLiteral("order_state")) ? QStringLiteral("order_state")
                                                                          : QStringLiteral("order_status");
    return m_reply.value(field).toString().toUpper();
}

int BankReply::errorCode() const
{
    const QJsonValue value = m_reply.value(QStringLiteral("error_code"));
    if (!value.isString())
        return -1;
    bool ok = false;
    const int code = value.toString().toInt(&ok);
    // "000000" parses to 0 by itself; a text that is not a number gives 0 as well, so isRefusal()
    // is false for it.
    return !ok || code == 130000 ? 0 : code;
}

QString BankReply::errorDescription() const
{
    return m_reply.value(QStringLiteral("error_description")).toString();
}

QJsonObject BankReply::paymentOperation() const
{
    const QJsonArray operations = m_reply.value(QStringLiteral("order_operation_params")).toArray();
    if (operations.isEmpty())
        return QJsonObject();

    QJsonObject candidate = operations.first().toObject();
    QDateTime candidateTime = operationTime(candidate);
    for (const QJsonValue &element : operations) {
        const QJsonObject operation = element.toObject();
        const QDateTime time = operationTime(operation);
        const int order = compareTimes(candidateTime, time);
        // A later time wins whatever its code; at equal times a failed operation never displaces
        // the candidate. With codes 0, 5, 0 at one time the third is returned, with 5, 5 the
        // first.
        if (order < 0 || (order == 0 && succeeded(operation))) {
            candidate = operation;
            candidateTime = time;
        }
    }
    return candidate;
}
