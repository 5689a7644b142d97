/*
 * Sends the queue through a QueueSender after reading two limits from the environment. Both are
 * checked before the broker is created, so a bad value ends the run with the local setup status
 * and the queue untouched.
 */
#include "delivercommand.h"

#include "dbqueuebroker.h"
#include "exitstatus.h"
#include "queue/queuesender.h"
#include "terminal/console.h"

namespace {

// The whole number, 0 or more, that the variable holds, or the default when it is not set; -1 when it is no such number.
int settingOf(const char *variable, int defaultValue)
{
    if (!qEnvironmentVariableIsSet(variable))
        return defaultValue;
    // A variable that is set but empty is an error, not the default: " 7 " gives 7, while "" and
    // "-3" give -1.
    bool ok = false;
    const int value = qEnvironmentVariable(variable).trimmed().toInt(&ok);
    return ok && value >= 0 ? value : -1;
}

} // namespace

QString DeliverCommand::summary() const
{
    return QStringLiteral("send the queued cancellations");
}

int DeliverCommand::run(const CommandLine &commandLine, Console &console) const
{
    Q_UNUSED(commandLine)
    const int retentionDays = settingOf(retentionVariable, defaultRetentionDays);
    if (retentionDays < 0) {
        console.error(QStringLiteral("%1 must be a whole number of days, 0 or more").arg(QLatin1String(retentionVariable)));
        return ExitLocalSetup;
    }
    const int uncertainHours = settingOf(uncertainVariable, defaultUncertainHours);
    if (uncertainHours < 0) {
        console.error(QStringLiteral("%1 must be a whole number of hours, 0 or more").arg(QLatin1String(uncertainVariable)));
        return ExitLocalSetup;
    }
    // Declared before the sender, which is given it by reference, and so destroyed after it.
    DBQueueBroker broker;
    QueueSender sender(broker, console);
    sender.setRetentionDays(retentionDays);
    sender.setUncertainAfterHours(uncertainHours);
    return sender.run();
}
