#ifndef HELPCOMMAND_H
#define HELPCOMMAND_H

#include "command.h"

// The subcommand "help": the usage, or the help on one subcommand.
class HelpCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("help"); }
    // Read by the command line itself, since the subcommand may be left out.
    QStringList parameters() const override;
    QString summary() const override;
    int run(const CommandLine &commandLine, Console &console) const override;
};

#endif // HELPCOMMAND_H
