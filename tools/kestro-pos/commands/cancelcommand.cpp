/*
 * Cancels one payment through the loaded plugin: a Till built on the host's processing and calls
 * does the work, and its result becomes the exit status.
 */
#include "cancelcommand.h"

#include "commandline.h"
#include "host/pluginhost.h"
#include "host/till.h"

QStringList CancelCommand::parameters() const
{
    return {QStringLiteral("REFERENCE"), QStringLiteral("AMOUNT")};
}

QString CancelCommand::summary() const
{
    return QStringLiteral("cancellation of a payment");
}

int CancelCommand::runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const
{
    Till till(host.processing(), host.calls(), console);
    return till.exitStatus(till.cancel(commandLine.argument(QStringLiteral("REFERENCE")), commandLine.amount()));
}
