#ifndef QRCOMMAND_H
#define QRCOMMAND_H

#include "plugincommand.h"

// The subcommand "qr": payment by the merchant's QR code, waiting for the buyer.
class QrCommand : public PluginCommand
{
public:
    QString name() const override { return QStringLiteral("qr"); }
    QStringList parameters() const override;
    QList<Option> options() const override;
    QString summary() const override;

protected:
    int runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const override;
};

#endif // QRCOMMAND_H
