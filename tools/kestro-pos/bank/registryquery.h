#ifndef REGISTRYQUERY_H
#define REGISTRYQUERY_H

#include "bank/bankorder.h"
#include "bank/registryperiod.h"
#include "bank/registryreply.h"

#include <QList>
#include <QMap>
#include <QString>

class BankClient;

/*
 * The registry of a period of any length, asked for in the pieces the bank
 * accepts. A piece that the bank cut at 1,000 orders or operations ("180000")
 * is asked for again in halves; one second that still holds more than the
 * bank gives stays cut, and the result says which. An order that two pieces
 * both hold is listed once.
 */
class RegistryQuery
{
public:
    struct Result
    {
        bool ok = false;
        bool networkFailure = false;
        bool interrupted = false;
        QString errorString;
        QList<BankOrder> orders;
        // By operation type; an absent count or sum stays absent in the total.
        QMap<QString, RegistryReply::Total> totals;
        // The pieces that the bank cut and that cannot be split further.
        QList<RegistryPeriod> truncated;
        // The pieces whose reply did not show a registry (see RegistryReply::isReadable()).
        QList<RegistryPeriod> unreadable;
        // As the first answer that carried a Date header measured it.
        std::optional<qint64> bankAheadSeconds;
        int requests = 0;
    };

    explicit RegistryQuery(const BankClient &client);

    // type is BankClient::registryType or BankClient::quantityType.
    Result run(const RegistryPeriod &period, const QString &type) const;

    // The counts and sums per operation type of the orders' operations.
    static QMap<QString, RegistryReply::Total> totalsOf(const QList<BankOrder> &orders);

private:
    static void add(Result *result, const RegistryReply &reply, const QString &type);
    static void addTotal(QMap<QString, RegistryReply::Total> *totals, const RegistryReply::Total &total);

    const BankClient &m_client;
};

#endif // REGISTRYQUERY_H
