#ifndef HELPCOMMAND_H
#define HELPCOMMAND_H

#include "command.h"

// The subcommand "help": this text.
class HelpCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("help"); }
    QString summary() const override;
    int run(const CommandLine &commandLine, Console &console) const override;
};

#endif // HELPCOMMAND_H
