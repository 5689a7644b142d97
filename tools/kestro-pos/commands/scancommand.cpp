/*
 * Takes a payment by the buyer's QR code: its payload and the amount go from the command line to a
 * Till on the loaded plugin, whose answer gives the exit status.
 */
#include "scancommand.h"

#include "commandline.h"
#include "host/pluginhost.h"
#include "host/till.h"

QStringList ScanCommand::parameters() const
{
    return {QStringLiteral("PAYLOAD"), QStringLiteral("AMOUNT")};
}

QString ScanCommand::summary() const
{
    return QStringLiteral("payment by the QR code the buyer shows");
}

int ScanCommand::runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const
{
    Till till(host.processing(), host.calls(), console);
    return till.exitStatus(till.payByBuyerQr(commandLine.argument(QStringLiteral("PAYLOAD")), commandLine.amount()));
}
