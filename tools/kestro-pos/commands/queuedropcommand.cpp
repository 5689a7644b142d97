/*
 * Removes one pending message from the queue database. The checks run from cheap to costly: the
 * ID, the database, the sender lock, the message itself and, without --force, the bank's word on
 * the order. Each one that fails ends the run with its own exit status before dropPending() is
 * reached, so the queue is unchanged.
 */
#include "queuedropcommand.h"

#include "commandline.h"
#include "dbqueuebroker.h"
#include "exitstatus.h"
#include "queue/queuesender.h"
#include "queue/senderlock.h"
#include "queuedmessage.h"
#include "terminal/console.h"

namespace {

const QString forceOption = QStringLiteral("--force");

} // namespace

QList<Command::Option> QueueDropCommand::options() const
{
    return {{forceOption, QString(), QStringLiteral("drop it without asking the bank whether its order is settled")}};
}

QString QueueDropCommand::summary() const
{
    return QStringLiteral("remove a waiting message whose order is settled");
}

int QueueDropCommand::run(const CommandLine &commandLine, Console &console) const
{
    const std::optional<qint64> parsedId = messageId(commandLine, console);
    if (!parsedId)
        return ExitUsage;
    const qint64 id = *parsedId;
    DBQueueBroker broker;
    QString failure;
    if (!broker.checkDatabase(failure)) {
        console.error(QStringLiteral("the queue database %1 cannot be used: %2").arg(broker.getDatabasePath(), failure));
        return ExitLocalSetup;
    }
    // Not while a sender may be sending this very message.
    SenderLock lock(broker.getDatabasePath());
    // Taken before the message is read, so that the state checked below is not changed by a sender
    // before the drop.
    if (!lock.tryLock()) {
        console.error(lock.errorString() + QStringLiteral("; nothing was dropped"));
        return ExitRefused;
    }
    QueuedMessage message;
    const bool readable = broker.getMessage(id, message);
    // A message that cannot be read may still be dropped if it is marked damaged, but it must be
    // pending and carry the ID asked for. The ID test also turns away a message that getMessage()
    // did not fill in.
    if ((!readable && !message.damaged) || message.state != QueuedMessage::Pending || message.id != id) {
        console.error(QStringLiteral("no message %1 waits in the queue").arg(id));
        return ExitRefused;
    }
    if (!commandLine.isSet(forceOption)) {
        QueueSender sender(broker, console);
        QString reason;
        bool networkFailure = false;
        if (!sender.isSettled(message, &reason, &networkFailure)) {
            console.error(QStringLiteral("message %1 is kept: its order may still be paid (%2); --force drops it anyway")
                              .arg(id)
                              .arg(reason));
            // Tells a bank that could not be reached, where trying again may help, from an order
            // that is not settled.
            return networkFailure ? ExitNetworkFailure : ExitRefused;
        }
    }
    if (!broker.dropPending(id)) {
        console.error(QStringLiteral("message %1 could not be dropped from the queue").arg(id));
        return ExitLocalSetup;
    }
    console.json({{QStringLiteral("operation"), QStringLiteral("queue drop")},
                  {QStringLiteral("id"), id},
                  {QStringLiteral("dropped"), true}});
    console.line(QStringLiteral("Message %1 was dropped from the queue.").arg(id));
    return ExitSuccess;
}
