/*
 * Lists the pending messages, read from the queue database in batches. In JSON mode the rows are
 * gathered into one array and printed at the end; in text mode each is printed as it is read,
 * under a heading that comes with the first. A damaged message is listed like the others but
 * changes the exit status of the whole run.
 */
#include "queuelistcommand.h"

#include "dbqueuebroker.h"
#include "exitstatus.h"
#include "queue/queuesender.h"
#include "queuedmessage.h"
#include "terminal/amountparser.h"
#include "terminal/console.h"

#include <QJsonArray>

namespace {

// Bounds the messages held at a time in text mode; JSON mode still gathers them all in one array.
constexpr int batchSize = 256;

QString rowOf(const QString &id, const QString &order, const QString &amount, const QString &attempts,
              const QString &detail)
{
    // A negative width pads on the right, a positive one on the left: ID 42 becomes "42" and five
    // spaces, while amounts and attempts line up at their right edge. Longer values are not cut,
    // they push the rest of the row along.
    return QStringLiteral("%1  %2  %3  %4  %5").arg(id, -7).arg(order, -32).arg(amount, 10).arg(attempts, 8).arg(detail);
}

} // namespace

QString QueueListCommand::summary() const
{
    return QStringLiteral("list the messages that wait in the queue");
}

int QueueListCommand::run(const CommandLine &commandLine, Console &console) const
{
    Q_UNUSED(commandLine)
    DBQueueBroker broker;
    QString failure;
    if (!broker.checkDatabase(failure)) {
        console.error(QStringLiteral("the queue database %1 cannot be used: %2").arg(broker.getDatabasePath(), failure));
        return ExitLocalSetup;
    }
    QJsonArray listed;
    int count = 0;
    bool damaged = false;
    // Pages by message ID: 300 messages come as batches of 256 and 44, and the empty third read
    // ends the loop.
    for (qint64 after = 0;;) {
        QList<QueuedMessage> batch;
        if (!broker.readPending(after, batchSize, batch, failure)) {
            // In text mode the rows of earlier batches are already printed by now; in JSON mode
            // nothing is, as the array is given up.
            console.error(QStringLiteral("cannot read the queue: %1").arg(failure));
            return ExitLocalSetup;
        }
        if (batch.isEmpty())
            break;
        for (const QueuedMessage &message : qAsConst(batch)) {
            // Without this step the next read would return the same batch again and the loop would
            // not end.
            after = message.id;
            damaged = damaged || message.damaged;
            const QString orderId = QueueSender::orderIdOf(message.descriptor);
            const qint64 amount = QueueSender::queuedAmountOf(message.descriptor);
            if (console.isJson()) {
                listed.append(QJsonObject{{QStringLiteral("id"), message.id},
                                          {QStringLiteral("processing"), message.processing},
                                          {QStringLiteral("orderId"), orderId},
                                          {QStringLiteral("amount"), amount},
                                          {QStringLiteral("damaged"), message.damaged},
                                          {QStringLiteral("attempts"), message.attempts},
                                          {QStringLiteral("lastError"), message.lastError},
                                          {QStringLiteral("created"), message.created.toString(Qt::ISODate)}});
                continue;
            }
            if (count == 0)
                console.line(rowOf(QStringLiteral("Message"), QStringLiteral("Order"), QStringLiteral("Amount"),
                                   QStringLiteral("Attempts"), QStringLiteral("Last error")));
            console.line(rowOf(QString::number(message.id),
                               message.damaged ? QStringLiteral("(damaged)") : (orderId),
                               amount > 0 ? AmountParser::toText(amount) : QStringLiteral("-"),
                               QString::number(message.attempts), (message.lastError)));
            ++count;
        }
    }
    console.json({{QStringLiteral("operation"), QStringLiteral("queue list")}, {QStringLiteral("messages"), listed}});
    // JSON mode skips the counting above, so count is 0 there even when messages were listed.
    if (!console.isJson() && count == 0)
        console.line(QStringLiteral("No message waits in the queue."));
    return damaged ? ExitLocalSetup : ExitSuccess;
}
