/*
 * Turns one argument list into the run of one subcommand and its exit status. A usage error or a
 * version request returns before logging is touched or a folder is made. Past that point the log
 * writers and the private temporary folder are locals of run(), so they are undone in reverse
 * order once the command has returned: the folder first, then the logging, and the console after
 * both.
 */
#include "kestropos.h"

#include "commandline.h"
#include "commandregistry.h"
#include "exitstatus.h"
#include "privatetemporaryfolder.h"
#include "host/configurationreport.h"
#include "terminal/console.h"
#include "terminal/consoleappender.h"
#include "terminal/interruption.h"

#include "commands/cancelcommand.h"
#include "commands/checkcommand.h"
#include "commands/delivercommand.h"
#include "commands/democommand.h"
#include "commands/helpcommand.h"
#include "commands/infocommand.h"
#include "commands/ordercommand.h"
#include "commands/qrcommand.h"
#include "commands/queuecancelcommand.h"
#include "commands/queuedropcommand.h"
#include "commands/queueretrycommand.h"
#include "commands/queuelistcommand.h"
#include "commands/refundcommand.h"
#include "commands/registrycommand.h"
#include "commands/scancommand.h"

#include "config.h"
#include "log4qt/logger.h"
#include "log4qt/logmanager.h"

#include <QFileInfo>

#include <stdio.h>
#include <sys/prctl.h>

namespace {

// The caller keeps the finished table as const, so nothing can be registered after this returns.
std::unique_ptr<CommandRegistry> makeCommands()
{
    auto registry = std::make_unique<CommandRegistry>();
    registry->add<InfoCommand>();
    registry->add<CheckCommand>();
    registry->add<QrCommand>();
    registry->add<ScanCommand>();
    registry->add<RefundCommand>();
    registry->add<CancelCommand>();
    registry->add<QueueCancelCommand>();
    registry->add<DeliverCommand>();
    registry->add<QueueListCommand>();
    registry->add<QueueDropCommand>();
    registry->add<QueueRetryCommand>();
    registry->add<OrderCommand>();
    registry->add<RegistryCommand>();
    registry->add<DemoCommand>();
    registry->add<HelpCommand>();
    return registry;
}

/*
 * The root logger's writers for one run: --verbose lowers their threshold to
 * debug, --quiet raises it to error, and the one on standard error gives way
 * to the console's, which keeps log lines off the progress line. Undone when
 * the run ends, before the console goes.
 */
class RunLogging
{
public:
    RunLogging(Console &console, const CommandLine &commandLine) : m_console(new ConsoleAppender(console))
    {
        Log4Qt::Logger *const root = Log4Qt::LogManager::rootLogger();
        // A copy of the list, so that removing appenders from the root below does not disturb the
        // loops over it, and the destructor still has them to put back.
        m_replaced = root->appenders();
        for (const Log4Qt::AppenderSharedPtr &appender : qAsConst(m_replaced)) {
            // Saved before any change and in step with m_replaced: the destructor pairs the two
            // lists by index.
            m_thresholds.append(appender->threshold());
            if (commandLine.verbose())
                appender->setThreshold(Log4Qt::Level::DEBUG_INT);
            else if (commandLine.quiet())
                appender->setThreshold(Log4Qt::Level::ERROR_INT);
        }
        // With the file variable set, or with no appender on the root, the writers stay in place
        // and only their thresholds differ during the run.
        if (!qEnvironmentVariableIsSet(Log4Qt::LogManager::fileVariable) && !m_replaced.isEmpty()) {
            // Read after the loop above, so the console's appender inherits the adjusted level:
            // under --quiet a first appender that stood at INFO is at ERROR by now, and so is the
            // console's.
            m_console->setThreshold(m_replaced.first()->threshold());
            for (const Log4Qt::AppenderSharedPtr &appender : qAsConst(m_replaced))
                root->removeAppender(appender);
            root->addAppender(m_console);
            m_swapped = true;
        }
    }

    ~RunLogging()
    {
        Log4Qt::Logger *const root = Log4Qt::LogManager::rootLogger();
        if (m_swapped) {
            root->removeAppender(m_console);
            for (const Log4Qt::AppenderSharedPtr &appender : qAsConst(m_replaced))
                root->addAppender(appender);
        }
        // Needed without a swap too, since the constructor may have changed the thresholds of
        // appenders that stayed on the root.
        for (int i = 0; i < m_replaced.size(); ++i)
            m_replaced.at(i)->setThreshold(m_thresholds.at(i));
    }

    RunLogging(const RunLogging &) = delete;
    RunLogging &operator=(const RunLogging &) = delete;

private:
    const Log4Qt::AppenderSharedPtr m_console;
    QList<Log4Qt::AppenderSharedPtr> m_replaced;
    QList<Log4Qt::Level> m_thresholds;
    bool m_swapped = false;
};

} // namespace

const CommandRegistry &KestroPos::commands()
{
    // Built on the first call and kept until the process exits, so the reference handed out stays
    // good for the whole run.
    static const std::unique_ptr<const CommandRegistry> registry = makeCommands();
    return *registry;
}

int KestroPos::run(const QStringList &arguments)
{
    // A core dump would hold the client secret, the bank's tokens and the certificate's pass phrase.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    Interruption::install();

    const CommandLine commandLine(arguments, commands());
    // Made before the validity check because a usage error is already reported through it.
    Console console(commandLine.json());
    if (!commandLine.isValid()) {
        console.usageError(commandLine.errorString(), commandLine.hint());
        return ExitUsage;
    }
    if (commandLine.versionRequested()) {
        fputs("kestro-pos " KESTRO_VERSION "\n", stdout);
        return ExitSuccess;
    }
    // It must be a named local: an unnamed temporary would put the old appenders back at the end
    // of this statement.
    const RunLogging logging(console, commandLine);
    PrivateTemporaryFolder temporaryFolder;
    // Has to succeed before the command runs, because open() also points TMPDIR at the new folder.
    if (!temporaryFolder.open()) {
        console.error(temporaryFolder.errorString());
        return ExitLocalSetup;
    }
    // Absolute, so that the plugin and kestro-pos read the same file wherever they are.
    if (!commandLine.configurationFile().isEmpty())
        Config::substitute(ConfigurationReport::configurationPath(), QFileInfo(commandLine.configurationFile()).absoluteFilePath());
    return commandLine.command()->run(commandLine, console);
}
