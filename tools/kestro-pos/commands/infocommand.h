#ifndef INFOCOMMAND_H
#define INFOCOMMAND_H

#include "plugincommand.h"

// The subcommand "info": what the plugin announces and the configuration it reads.
class InfoCommand : public PluginCommand
{
public:
    QString name() const override { return QStringLiteral("info"); }
    QList<Option> options() const override;
    QString summary() const override;

protected:
    // It shows the configuration, whatever holds it back.
    bool talksToTheBank() const override { return false; }
    int runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const override;
};

#endif // INFOCOMMAND_H
