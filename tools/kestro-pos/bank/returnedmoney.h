#ifndef RETURNEDMONEY_H
#define RETURNEDMONEY_H

#include <QList>
#include <QString>

#include <optional>

/*
 * What the returns of one payment took back, counted as the bank counts it:
 * a refund ("REFUND") by its own sum, and a reversal ("REVERSE") always as
 * the whole payment, whatever sum it states. Operation types are read without
 * regard to case. The order report, the registry's totals, the lookup of a
 * lost reply and the queue sender all ask this class, so that a payment
 * reversed elsewhere (in the bank's cabinet, say) is nowhere taken for money
 * still to return.
 */
class ReturnedMoney
{
public:
    struct Return
    {
        QString type;
        std::optional<qint64> sum;
    };

    static bool isRefund(const QString &type);
    static bool isReversal(const QString &type);
    static bool isReturn(const QString &type) { return isRefund(type) || isReversal(type); }

    // What one return took back of a payment of paid; none for a refund of unknown sum.
    static std::optional<qint64> amountOf(const Return &operation, qint64 paid);
    // What the returns among the operations took back together; none when one of them is unknown.
    // Operations of other types are left out.
    static std::optional<qint64> total(const QList<Return> &operations, qint64 paid);
};

#endif // RETURNEDMONEY_H
