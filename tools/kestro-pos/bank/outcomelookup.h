#ifndef OUTCOMELOOKUP_H
#define OUTCOMELOOKUP_H

#include <QDateTime>
#include <QString>

#include <functional>

class BankClient;
class BankOrder;
class Console;
struct BankSettings;

/*
 * What the bank holds after an operation of the till whose reply did not
 * arrive: the request may have reached the bank and been carried out. A
 * payment is looked for in the terminal's registry of the minutes since it
 * began (by the partner order number made for the till's document; a
 * payment of the same amount that the registry cannot tell apart leaves the
 * outcome open, never "not made"); a return or a cancellation in the order's
 * status. The bank is asked again while it does
 * not answer, for as long as the payment system's status loops last. Each
 * lookup prints what the bank holds, with the reference to return or the
 * command to try again, and returns kestro-pos's exit status for it: success
 * when the bank carried the operation out, refused when it did not, a network
 * failure when it could not be asked.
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
    // Whether a partner order number is the one the payment system made for the document.
    static bool namesDocument(const QString &orderNumber, const QString &documentId);

    // Where an operation's time falls against the start of the till's request: from its second on,
    // within the clocks' margin before it, or earlier. A time without a zone could be the bank's or
    // the till's, so it is no evidence either way.
    enum class Moment { After, Around, Before, Unknown };
    static Moment momentOf(const QString &time, const QDateTime &started);

private:
    // Repeats the question (true once the bank answered) until it answers, the retry time is spent or the cashier stops.
    bool ask(const BankSettings &settings, const std::function<bool(QString *reason)> &question);
    int unknown(const QString &reason, const QString &howToAsk);
    void report(const QString &outcome, const QString &text, const BankOrder *order, const QString &retryCommand);

    Console &m_console;
};

#endif // OUTCOMELOOKUP_H
