/*
 * Prints an InfoReport on the plugin that PluginCommand::run() has already loaded; the report has
 * no say in the exit status, which is success once the plugin is there.
 */
#include "infocommand.h"

#include "commandline.h"
#include "exitstatus.h"
#include "host/inforeport.h"

QList<Command::Option> InfoCommand::options() const
{
    return {CommandLine::configurationOption()};
}

QString InfoCommand::summary() const
{
    return QStringLiteral("what the plugin announces and the configuration it reads");
}

int InfoCommand::runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const
{
    Q_UNUSED(commandLine)
    InfoReport(host).print(console);
    return ExitSuccess;
}
