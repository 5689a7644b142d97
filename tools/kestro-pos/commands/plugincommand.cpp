#include "plugincommand.h"

#include "commandline.h"
#include "earlyexit.h"
#include "exitstatus.h"
#include "host/pluginhost.h"
#include "terminal/console.h"

int PluginCommand::run(const CommandLine &commandLine, Console &console) const
{
    if (answersEarly())
        EarlyExit::install();
    PluginHost host;
    int status = ExitSuccess;
    if (host.load(pluginPath(commandLine))) {
        status = runWithPlugin(host, commandLine, console);
    } else {
        console.error(host.errorString());
        status = host.interrupted() ? ExitInterrupted : ExitLocalSetup;
    }
    // A call still retrying keeps the processor, and its prepared certificate, until it returns;
    // the cashier gets the answer now.
    if (host.calls().isBusy())
        EarlyExit::release(status);
    return status;
}

QString PluginCommand::pluginPath(const CommandLine &commandLine)
{
    return commandLine.pluginPath().isEmpty() ? PluginHost::defaultPluginPath() : commandLine.pluginPath();
}
