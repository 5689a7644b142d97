/*
 * Runs the Demo with the plugin path that PluginCommand derives from the command line, and returns
 * its status.
 */
#include "democommand.h"

#include "demo/demo.h"
#include "plugincommand.h"

QString DemoCommand::summary() const
{
    return QStringLiteral("the whole story against a local bank sandbox");
}

int DemoCommand::run(const CommandLine &commandLine, Console &console) const
{
    return Demo(PluginCommand::pluginPath(commandLine), console).run();
}
