#ifndef PLUGINCOMMAND_H
#define PLUGINCOMMAND_H

#include "command.h"

class PluginHost;

/*
 * A subcommand that runs with the payment system plugin loaded and
 * initialised, the way the host loads it: from --plugin, or the plugin built
 * beside kestro-pos.
 */
class PluginCommand : public Command
{
public:
    int run(const CommandLine &commandLine, Console &console) const final;

    static QString pluginPath(const CommandLine &commandLine);

protected:
    // Whether the cashier gets the answer while a call given up on still runs (see EarlyExit).
    virtual bool answersEarly() const { return true; }
    virtual int runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const = 0;
};

#endif // PLUGINCOMMAND_H
