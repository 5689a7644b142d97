/*
 * Prints the help on the subcommand named in the argument, or the general usage when the registry
 * finds none by that name; both end in success.
 */
#include "helpcommand.h"

#include "commandline.h"
#include "commandregistry.h"
#include "exitstatus.h"
#include <stdio.h>

QStringList HelpCommand::parameters() const
{
    return {QStringLiteral("[SUBCOMMAND]")};
}

QString HelpCommand::summary() const
{
    return QStringLiteral("this text, or the help on one subcommand");
}

int HelpCommand::run(const CommandLine &commandLine, Console &console) const
{
    Q_UNUSED(console)
    const Command *topic = commandLine.registry().find(commandLine.argument(QStringLiteral("SUBCOMMAND")));
    const QString text = topic ? CommandRegistry::help(*topic) : commandLine.registry().usage();
    // The temporary byte array lives until fputs() returns, so the pointer stays valid.
    fputs(text.toUtf8().constData(), stdout);
    return ExitSuccess;
}
