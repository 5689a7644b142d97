#ifndef OUTCOMELOOKUP_H
#define OUTCOMELOOKUP_H

#include "bank/outcomedecision.h"

#include <QDateTime>
#include <QString>

#include <functional>

class Console;
struct BankSettings;

/*
 * What the bank holds after an operation of the till whose reply did not
 * arrive or could not be read: the request may have reached the bank and been
 * carried out. A payment is looked for in the terminal's registry of the
 * minutes around it, a return or a cancellation in the order's status, and
 * OutcomeDecision judges what they show. The bank is asked again while its
 * answer may still change the outcome, for as long as the payment system's
 * status loops last. Each lookup prints the outcome: made (with the
 * reference), not made (with the command to try again), ambiguous (ask the
 * buyer) or unknown (with the command that asks the bank again later), and
 * returns kestro-pos's exit status for it: success, refused, refused, and a
 * network failure.
 */
class OutcomeLookup
{
public:
    explicit OutcomeLookup(Console &console);

    int payment(const QString &documentId, int amount, const QDateTime &started, const QString &retryCommand);
    int refund(const QString &reference, int amount, const QDateTime &started, const QString &retryCommand);
    // For a return or cancellation the bank refused: says so plainly when the order is already cancelled or returned.
    void explainRefusal(const QString &reference, int amount);

    // The bank's order id in a payment reference; empty when the text is not one.
    static QString orderIdOf(const QString &reference);

private:
    // Asks (question) again while the answer may still settle, the retry time lasts and the cashier does not stop.
    OutcomeDecision decide(const BankSettings &settings, const std::function<OutcomeDecision()> &question);
    int report(const OutcomeDecision &decision, const QString &what, const QString &retryCommand,
               const QString &howToAsk);
    int unknown(const QString &reason, const QString &howToAsk);

    Console &m_console;
};

#endif // OUTCOMELOOKUP_H
