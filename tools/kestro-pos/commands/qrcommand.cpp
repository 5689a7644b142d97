#include "qrcommand.h"

#include "commandline.h"
#include "host/pluginhost.h"
#include "host/till.h"

QStringList QrCommand::parameters() const
{
    return {QStringLiteral("AMOUNT")};
}

QList<Command::Option> QrCommand::options() const
{
    return {{QStringLiteral("--png"), QStringLiteral("FILE"), QStringLiteral("also write the QR code as a PNG image")}};
}

QString QrCommand::summary() const
{
    return QStringLiteral("payment by the merchant's QR code, waiting for the buyer");
}

int QrCommand::runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const
{
    Till till(host.processing(), host.calls(), console);
    return till.exitStatus(till.payByMerchantQr(commandLine.amount(), commandLine.option(QStringLiteral("--png"))));
}
