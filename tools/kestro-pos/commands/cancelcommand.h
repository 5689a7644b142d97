/*
 * Declares the cancellation as a PluginCommand, which overrides runWithPlugin instead of run and
 * so receives the plugin host as an argument.
 */
#ifndef CANCELCOMMAND_H
#define CANCELCOMMAND_H

#include "plugincommand.h"

// The subcommand "cancel": cancellation of a payment.
class CancelCommand : public PluginCommand
{
public:
    QString name() const override { return QStringLiteral("cancel"); }
    QStringList parameters() const override;
    QString summary() const override;

protected:
    int runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const override;
};

#endif // CANCELCOMMAND_H
