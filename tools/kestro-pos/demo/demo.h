#ifndef DEMO_H
#define DEMO_H

#include <QList>
#include <QString>

class Console;
class PaymentProcessingAnswer;

/*
 * The whole story on one machine: a local bank sandbox on a free port, a
 * configuration under a temporary root, and the loaded plugin taking a payment
 * by the merchant's QR code (the sandbox's buyer pays after a few seconds),
 * returning it, taking a payment by the buyer's code, cancelling it, and
 * handing a cancellation to the queue for the queue sender to deliver. A
 * summary table closes it; the sandbox is stopped and the temporary root
 * removed, so nothing is left running or written elsewhere.
 */
class Demo
{
public:
    Demo(const QString &pluginPath, Console &console);

    int run();

private:
    struct Step
    {
        QString action;
        int amount = 0;
        bool ok = false;
        QString outcome;
    };

    int tellStory();
    int exitStatus() const;
    void chapter(const QString &title);
    void note(const QString &action, int amount, const PaymentProcessingAnswer &answer, const QString &detail);
    void note(const QString &action, int amount, bool ok, const QString &outcome);
    void printSummary();
    static QString outcomeOf(const PaymentProcessingAnswer &answer, const QString &detail);

    const QString m_pluginPath;
    Console &m_console;
    QList<Step> m_steps;
};

#endif // DEMO_H
