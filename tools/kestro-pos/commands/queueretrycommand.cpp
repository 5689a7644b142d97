/*
 * Parses the message ID and leaves the rest to QueueSender::retry(), whose result is the exit
 * status; a bad ID ends the run before the queue broker is created.
 */
#include "queueretrycommand.h"

#include "dbqueuebroker.h"
#include "exitstatus.h"
#include "queue/queuesender.h"
#include "terminal/console.h"

QString QueueRetryCommand::summary() const
{
    return QStringLiteral("send a waiting message now, after checking with the bank");
}

int QueueRetryCommand::run(const CommandLine &commandLine, Console &console) const
{
    const std::optional<qint64> id = messageId(commandLine, console);
    if (!id)
        return ExitUsage;
    DBQueueBroker broker;
    QueueSender sender(broker, console);
    return sender.retry(*id);
}
