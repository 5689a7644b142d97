/*
 * Stores the cancellation of an order through the Till, whose answer becomes the exit status; the
 * order ID and amount come from the command line and the plugin from PluginCommand::run().
 */
#include "queuecancelcommand.h"

#include "commandline.h"
#include "host/pluginhost.h"
#include "host/till.h"

QStringList QueueCancelCommand::parameters() const
{
    return {QStringLiteral("ORDER_ID"), QStringLiteral("AMOUNT")};
}

QString QueueCancelCommand::summary() const
{
    return QStringLiteral("hand the cancellation of an order to the queue");
}

int QueueCancelCommand::runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const
{
    Till till(host.processing(), host.calls(), console);
    return till.exitStatus(till.queueCancel(commandLine.argument(QStringLiteral("ORDER_ID")), commandLine.amount()));
}
