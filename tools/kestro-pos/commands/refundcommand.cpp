/*
 * Returns a payment through a Till on the loaded plugin: the reference printed by the payment
 * names it, the amount says how much, and the Till's answer gives the exit status.
 */
#include "refundcommand.h"

#include "commandline.h"
#include "host/pluginhost.h"
#include "host/till.h"

QStringList RefundCommand::parameters() const
{
    return {QStringLiteral("REFERENCE"), QStringLiteral("AMOUNT")};
}

QString RefundCommand::summary() const
{
    return QStringLiteral("return of a payment (REFERENCE as qr or scan printed it)");
}

int RefundCommand::runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const
{
    Till till(host.processing(), host.calls(), console);
    return till.exitStatus(till.refund(commandLine.argument(QStringLiteral("REFERENCE")), commandLine.amount()));
}
