#ifndef SCANCOMMAND_H
#define SCANCOMMAND_H

#include "plugincommand.h"

// The subcommand "scan": payment by the QR code the buyer shows.
class ScanCommand : public PluginCommand
{
public:
    QString name() const override { return QStringLiteral("scan"); }
    QStringList parameters() const override;
    QString summary() const override;

protected:
    int runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const override;
};

#endif // SCANCOMMAND_H
