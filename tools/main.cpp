/*
 * Parses the arguments, answers help and unusable command lines at once, and otherwise runs the
 * command and returns its exit status.
 */
#include "commandline.h"
#include "console.h"
#include "exitstatus.h"
#include "interruption.h"
#include "kestropos.h"

#include <QCoreApplication>

#include <stdio.h>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const CommandLine commandLine(application.arguments().mid(1));

    if (commandLine.command() == CommandLine::Help) {
        fputs(qPrintable(CommandLine::usage()), stdout);
        return ExitSuccess;
    }
    Console console(commandLine.json());
    if (!commandLine.isValid()) {
        console.error(commandLine.errorString());
        fputs(qPrintable(CommandLine::usage()), stderr);
        return ExitUsage;
    }
    // The handlers go in before any command starts, so an early Ctrl-C is recorded as a request to
    // stop.
    Interruption::install();
    return KestroPos(commandLine, console).run();
}
