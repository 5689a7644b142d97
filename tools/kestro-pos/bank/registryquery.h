#ifndef REGISTRYQUERY_H
#define REGISTRYQUERY_H

#include "bank/bankorder.h"
#include "bank/registryperiod.h"
#include "bank/registryreply.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

class BankClient;

/*
 * The registry of a period of any length, asked for in the pieces the bank
 * accepts. The bank lists at most its cap of orders (1,000) and names no code
 * for a reply it cut there, so a piece that lists as many orders as the cap
 * (or that the bank calls cut, "180000") is asked for again in halves, down
 * to a floor of one minute; a piece at the floor that is still full stays
 * cut, and the result says which. An order that two pieces both hold is
 * listed once. The requests are paced on the monotonic clock and bounded per
 * run, so that a bank that answers "full" for ever is not flooded; a run that
 * reaches the bound says which part of the period it left unread. An
 * interruption ends the run within a fraction of a second.
 */
class RegistryQuery
{
public:
    // The requests of one run are at least this far apart.
    static constexpr qint64 pacingMilliseconds = 250;
    // A piece this long or shorter is not split further.
    static constexpr qint64 floorSeconds = 60;
    // The most requests of one run.
    static constexpr int maxRequests = 500;

    struct TypeTotal
    {
        QString type;
        std::optional<qint64> count;
        std::optional<qint64> sum;
    };

    struct Result
    {
        bool ok = false;
        bool networkFailure = false;
        bool interrupted = false;
        QString errorString;
        QList<BankOrder> orders;
        // REGISTRY: by operation type of the listed orders; an absent sum stays absent in the total.
        QMap<QString, TypeTotal> byType;
        // QUANTITY: the bank's totals, added over the pieces; REGISTRY: the same totals of the listed orders.
        RegistryReply::Quantity quantity;
        // The pieces at the floor that are still full.
        QList<RegistryPeriod> truncated;
        // The pieces whose reply did not show a registry (see RegistryReply::hasRegistry()).
        QList<RegistryPeriod> unreadable;
        // As the first answer that carried a Date header measured it.
        std::optional<qint64> bankAheadSeconds;
        int requests = 0;
    };

    explicit RegistryQuery(const BankClient &client);

    // type is BankClient::registryType or BankClient::quantityType.
    Result run(const RegistryPeriod &period, const QString &type) const;

    static QMap<QString, TypeTotal> byTypeOf(const QList<BankOrder> &orders);
    // The bank's totals as the listed orders give them, returns counted by ReturnedMoney.
    static RegistryReply::Quantity quantityOf(const QList<BankOrder> &orders);

private:
    bool isFull(const RegistryReply &reply, const QString &type) const;
    // Waits until the next request may start; false when interrupted meanwhile.
    static bool paceAfter(qint64 lastStartMilliseconds);
    // Adds the orders not listed yet; one without an id is always added, as nothing tells it apart.
    static void addOrders(QList<BankOrder> *orders, QSet<QString> *listed, const QList<BankOrder> &added);

    const BankClient &m_client;
};

#endif // REGISTRYQUERY_H
