#include "delivercommand.h"

#include "dbqueuebroker.h"
#include "exitstatus.h"
#include "queue/queuesender.h"
#include "terminal/console.h"

QString DeliverCommand::summary() const
{
    return QStringLiteral("send the queued cancellations");
}

int DeliverCommand::run(const CommandLine &commandLine, Console &console) const
{
    Q_UNUSED(commandLine)
    int retentionDays = defaultRetentionDays;
    if (qEnvironmentVariableIsSet(retentionVariable)) {
        bool ok = false;
        retentionDays = qEnvironmentVariable(retentionVariable).trimmed().toInt(&ok);
        if (!ok || retentionDays < 0) {
            console.error(QStringLiteral("%1 must be a whole number of days, 0 or more").arg(QLatin1String(retentionVariable)));
            return ExitLocalSetup;
        }
    }
    DBQueueBroker broker;
    QueueSender sender(broker, console);
    sender.setRetentionDays(retentionDays);
    return sender.run();
}
