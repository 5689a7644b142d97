#ifndef KESTROPOS_H
#define KESTROPOS_H

#include "commandline.h"

class Console;
class PluginHost;

/*
 * kestro-pos itself: runs the one subcommand of its command line, with the
 * payment system plugin loaded for the subcommands that need it, and tells
 * how it went by its exit status.
 */
class KestroPos
{
public:
    KestroPos(const CommandLine &commandLine, Console &console);

    int run();

private:
    int runWithPlugin();
    int runOperation(PluginHost &host);
    int deliver();
    QString pluginPath() const;

    const CommandLine m_commandLine;
    Console &m_console;
};

#endif // KESTROPOS_H
