#include "helpcommand.h"

#include "commandline.h"
#include "commandregistry.h"
#include "exitstatus.h"
#include <stdio.h>

QString HelpCommand::summary() const
{
    return QStringLiteral("this text");
}

int HelpCommand::run(const CommandLine &commandLine, Console &console) const
{
    Q_UNUSED(console)
    fputs(qPrintable(commandLine.registry().usage()), stdout);
    return ExitSuccess;
}
