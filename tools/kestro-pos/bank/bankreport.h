#ifndef BANKREPORT_H
#define BANKREPORT_H

#include "bank/bankorder.h"
#include "bank/registryquery.h"
#include "bank/registryreply.h"

#include <QMap>
#include <QString>
#include <QStringList>

class Console;

/*
 * What the bank holds, written for a support person: an order with every
 * operation and the payment reference ready to paste, a table of orders, the
 * counts and sums per operation type, through the console, which escapes
 * what the bank wrote. Amounts print exactly, from kopecks.
 */
class BankReport
{
public:
    explicit BankReport(Console &console);

    void order(const BankOrder &order);
    void orders(const QList<BankOrder> &orders);
    void byType(const QMap<QString, RegistryQuery::TypeTotal> &totals);
    void quantity(const RegistryReply::Quantity &quantity);

    // "4.00", or "?" for an amount the bank did not give.
    static QString amountText(const std::optional<qint64> &kopecks);
    // A text as one word for a POSIX shell, in single quotes.
    static QString shellWord(const QString &text);

private:
    void operationLines(const BankOrder &order, const QString &indent);

    Console &m_console;
};

#endif // BANKREPORT_H
