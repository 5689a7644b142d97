#include "kestropos.h"

#include "commandline.h"
#include "commandregistry.h"
#include "exitstatus.h"
#include "terminal/console.h"
#include "terminal/interruption.h"

#include "commands/cancelcommand.h"
#include "commands/delivercommand.h"
#include "commands/democommand.h"
#include "commands/helpcommand.h"
#include "commands/infocommand.h"
#include "commands/qrcommand.h"
#include "commands/queuecancelcommand.h"
#include "commands/refundcommand.h"
#include "commands/scancommand.h"

#include <stdio.h>

namespace {

std::unique_ptr<CommandRegistry> makeCommands()
{
    auto registry = std::make_unique<CommandRegistry>();
    registry->add<InfoCommand>();
    registry->add<QrCommand>();
    registry->add<ScanCommand>();
    registry->add<RefundCommand>();
    registry->add<CancelCommand>();
    registry->add<QueueCancelCommand>();
    registry->add<DeliverCommand>();
    registry->add<DemoCommand>();
    registry->add<HelpCommand>();
    return registry;
}

} // namespace

const CommandRegistry &KestroPos::commands()
{
    static const std::unique_ptr<const CommandRegistry> registry = makeCommands();
    return *registry;
}

int KestroPos::run(const QStringList &arguments)
{
    const CommandLine commandLine(arguments, commands());
    Console console(commandLine.json());
    if (!commandLine.isValid()) {
        console.error(commandLine.errorString());
        fputs(qPrintable(commands().usage()), stderr);
        return ExitUsage;
    }
    Interruption::install();
    return commandLine.command()->run(commandLine, console);
}
