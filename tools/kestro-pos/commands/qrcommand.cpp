/*
 * Takes a payment by the merchant's QR code: PluginCommand::run() loads the plugin, then a Till
 * built on the host makes the payment and turns its answer into the exit status.
 */
#include "qrcommand.h"

#include "commandline.h"
#include "host/pluginhost.h"
#include "host/till.h"

namespace {

// Shared by options() and runWithPlugin(), so the name declared is the name looked up.
const QString keepOpenOption = QStringLiteral("--keep-open");

} // namespace

QStringList QrCommand::parameters() const
{
    return {QStringLiteral("AMOUNT")};
}

QList<Command::Option> QrCommand::options() const
{
    return {{QStringLiteral("--png"), QStringLiteral("FILE"), QStringLiteral("also write the QR code as a PNG image")},
            {keepOpenOption, QString(), QStringLiteral("leave an order not paid in time open instead of queueing its cancellation")}};
}

QString QrCommand::summary() const
{
    return QStringLiteral("payment by the merchant's QR code, waiting for the buyer");
}

int QrCommand::runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const
{
    Till till(host.processing(), host.calls(), console);
    // Has to precede payByMerchantQr(), which deals with the unpaid order before it returns.
    till.setKeepOpen(commandLine.isSet(keepOpenOption));
    return till.exitStatus(till.payByMerchantQr(commandLine.amount(), commandLine.option(QStringLiteral("--png"))));
}
