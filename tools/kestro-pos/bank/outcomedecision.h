#ifndef OUTCOMEDECISION_H
#define OUTCOMEDECISION_H

#include "bank/bankorder.h"
#include "bank/registryquery.h"
#include "queue/queuedexchange.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

/*
 * What the bank's answers show about an operation of the till whose reply
 * was lost. "Made" needs an order or operation that matches the request
 * exactly: for a payment, the one order of the registry that carries the
 * request's own partner order number, paid with its amount after the request
 * was sent; for a return, the one return of its amount in the order's status
 * after the request was sent, the bank's clock difference allowed for. "Not
 * made" needs a complete, readable registry without that order; a status can
 * lag behind a return, so it never shows one not made. Anything the tool
 * cannot read, a registry the bank cut, or an answer about another order
 * leaves the outcome unknown; evidence that fits more than one reading makes
 * it ambiguous.
 */
class OutcomeDecision
{
public:
    enum class Outcome { Made, NotMade, Ambiguous, Unknown };

    // The operation as the till sent it.
    struct Request
    {
        // A payment's document, which its partner order number names.
        QString documentId;
        // A return's order.
        QString orderId;
        qint64 amount = 0;
        // When the till sent it, by its own clock.
        QDateTime sent;
    };

    // Where an operation's time falls against the moment the request was sent: Around when the bank's
    // clock was not measured and the time is within the margin on either side; Unknown without a time.
    enum class Moment { After, Around, Before, Unknown };

    Outcome outcome = Outcome::Unknown;
    // What shows it, for the cashier.
    QString reason;
    // Whether asking the bank again later may settle an unknown outcome.
    bool askAgain = false;
    // The order that decides it (made), or the orders that may be it (ambiguous).
    QList<BankOrder> orders;

    static OutcomeDecision ofPayment(const Request &request, const RegistryQuery::Result &registry);
    static OutcomeDecision ofReturn(const Request &request, const QueuedExchange::Reply &status);

    // Whether a partner order number is the one the payment system made for the document.
    static bool namesDocument(const QString &orderNumber, const QString &documentId);
    // With the bank's clock bankAheadSeconds ahead of the till's.
    static Moment momentOf(const QDateTime &time, const QDateTime &sent, const std::optional<qint64> &bankAheadSeconds);

    // How far apart the clocks may be when the bank's was not measured.
    static constexpr int clockMarginSeconds = 120;
    // How far a measured difference may be off: both clocks are read in whole seconds.
    static constexpr int measureToleranceSeconds = 2;

private:
    static OutcomeDecision of(Outcome outcome, const QString &reason, const QList<BankOrder> &orders = {});
};

#endif // OUTCOMEDECISION_H
