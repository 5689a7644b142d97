#include "queueretrycommand.h"

#include "commandline.h"
#include "dbqueuebroker.h"
#include "exitstatus.h"
#include "queue/queuesender.h"
#include "terminal/console.h"

QStringList QueueRetryCommand::parameters() const
{
    return {QStringLiteral("ID")};
}

QString QueueRetryCommand::summary() const
{
    return QStringLiteral("send a waiting message now, after checking with the bank");
}

int QueueRetryCommand::run(const CommandLine &commandLine, Console &console) const
{
    bool ok = false;
    const qint64 id = commandLine.argument(QStringLiteral("ID")).toLongLong(&ok);
    if (!ok || id <= 0) {
        console.error(QStringLiteral("ID must be the number of a message, as \"kestro-pos queue list\" shows it"));
        return ExitUsage;
    }
    DBQueueBroker broker;
    QueueSender sender(broker, console);
    return sender.retry(id);
}
