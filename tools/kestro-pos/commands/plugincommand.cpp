#include "plugincommand.h"

#include "commandline.h"
#include "exitstatus.h"
#include "host/pluginhost.h"
#include "terminal/console.h"

int PluginCommand::run(const CommandLine &commandLine, Console &console) const
{
    PluginHost host;
    if (!host.load(pluginPath(commandLine))) {
        console.error(host.errorString());
        return ExitLocalSetup;
    }
    return runWithPlugin(host, commandLine, console);
}

QString PluginCommand::pluginPath(const CommandLine &commandLine)
{
    return commandLine.pluginPath().isEmpty() ? PluginHost::defaultPluginPath() : commandLine.pluginPath();
}
