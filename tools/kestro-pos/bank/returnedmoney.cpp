/*
 * Sorts operations by type and adds up what they gave back of one payment. An unknown refund sum
 * makes the total unknown, unless a reversal settles it first.
 */
#include "bank/returnedmoney.h"

namespace {

const QString refundType = QStringLiteral("REFUND");
const QString reversalType = QStringLiteral("REVERSE");

} // namespace

bool ReturnedMoney::isRefund(const QString &type)
{
    return type.compare(refundType, Qt::CaseInsensitive) == 0;
}

bool ReturnedMoney::isReversal(const QString &type)
{
    return type.compare(reversalType, Qt::CaseInsensitive) == 0;
}

std::optional<qint64> ReturnedMoney::amountOf(const Return &operation, qint64 paid)
{
    if (isReversal(operation.type))
        return paid;
    // Other types give 0, not none, which would make total() unknown.
    return isRefund(operation.type) ? operation.sum : std::optional<qint64>(0);
}

std::optional<qint64> ReturnedMoney::total(const QList<Return> &operations, qint64 paid)
{
    qint64 returned = 0;
    // A pass of its own, so a reversal wins even after a refund of unknown sum. Of 1000 paid,
    // refunds of 300 and 200 give 500; with a reversal, 1000.
    for (const Return &operation : operations) {
        // A reversal gives the whole payment back, whatever refunds came before it.
        if (isReversal(operation.type))
            return paid;
    }
    for (const Return &operation : operations) {
        const std::optional<qint64> amount = amountOf(operation, paid);
        if (!amount)
            return std::nullopt;
        returned += *amount;
    }
    return returned;
}
