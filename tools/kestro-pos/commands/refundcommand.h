#ifndef REFUNDCOMMAND_H
#define REFUNDCOMMAND_H

#include "plugincommand.h"

// The subcommand "refund": return of a payment (REFERENCE as qr or scan printed it).
class RefundCommand : public PluginCommand
{
public:
    QString name() const override { return QStringLiteral("refund"); }
    QStringList parameters() const override;
    QString summary() const override;

protected:
    int runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const override;
};

#endif // REFUNDCOMMAND_H
