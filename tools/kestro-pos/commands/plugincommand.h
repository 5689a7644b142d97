#ifndef PLUGINCOMMAND_H
#define PLUGINCOMMAND_H

#include "command.h"

class PluginHost;

/*
 * A subcommand that runs with the payment system plugin loaded and
 * initialised, the way the host loads it: from --plugin, or the plugin built
 * beside kestro-pos. One that talks to the bank first checks, without opening
 * anything that could block, what the till itself must mend (the
 * configuration file, the bank's address, the client certificate file), and
 * names it with ExitLocalSetup before the plugin is loaded.
 */
class PluginCommand : public Command
{
public:
    int run(const CommandLine &commandLine, Console &console) const final;

    static QString pluginPath(const CommandLine &commandLine);

protected:
    // Whether the cashier gets the answer while a call given up on still runs (see EarlyExit).
    virtual bool answersEarly() const { return true; }
    // Whether the subcommand sends the bank an operation now, so that what the till must mend is named first.
    virtual bool talksToTheBank() const { return true; }
    virtual int runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const = 0;
};

#endif // PLUGINCOMMAND_H
