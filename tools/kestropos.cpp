/*
 * Routes the parsed command to the code that carries it out and turns the outcome into an exit
 * status. Delivery and the demo branch off first; every other command loads the plugin and then
 * runs against it through a Till or an InfoReport.
 */
#include "kestropos.h"

#include "console.h"
#include "dbqueuebroker.h"
#include "demo.h"
#include "exitstatus.h"
#include "inforeport.h"
#include "pluginhost.h"
#include "queuesender.h"
#include "till.h"

KestroPos::KestroPos(const CommandLine &commandLine, Console &console)
    : m_commandLine(commandLine), m_console(console)
{
}

int KestroPos::run()
{
    switch (m_commandLine.command()) {
    case CommandLine::Deliver:
        return deliver();
    case CommandLine::Demo:
        return Demo(pluginPath(), m_console).run();
    default:
        return runWithPlugin();
    }
}

int KestroPos::runWithPlugin()
{
    // The host lives on this stack frame, so it outlasts the Till that runOperation() builds on
    // its processing object.
    PluginHost host;
    if (!host.load(pluginPath())) {
        m_console.error(host.errorString());
        return ExitRefused;
    }
    return runOperation(host);
}

int KestroPos::runOperation(PluginHost &host)
{
    Till till(host.processing(), m_console);
    const QString subject = m_commandLine.subject();
    const int amount = m_commandLine.amount();

    switch (m_commandLine.command()) {
    case CommandLine::Info:
        InfoReport(host).print(m_console);
        return ExitSuccess;
    case CommandLine::Qr:
        return Till::exitStatus(till.payByMerchantQr(amount, m_commandLine.pngPath()));
    case CommandLine::Scan:
        return Till::exitStatus(till.payByBuyerQr(subject, amount));
    case CommandLine::Refund:
        return Till::exitStatus(till.refund(subject, amount));
    case CommandLine::Cancel:
        return Till::exitStatus(till.cancel(subject, amount));
    // queueCancel() reports plain success or failure, so its exit status is chosen here and not by
    // Till::exitStatus().
    case CommandLine::QueueCancel:
        return till.queueCancel(subject, amount) ? ExitSuccess : ExitRefused;
    // Deliver and Demo never get here, since run() handles them before a plugin is loaded.
    default:
        return ExitUsage;
    }
}

int KestroPos::deliver()
{
    DBQueueBroker broker;
    // The same list of deliveries feeds both the printed report and the exit status, so the two
    // describe one run.
    const QList<QueueSender::Delivery> deliveries = QueueSender(broker).deliverPending();
    QueueSender::print(deliveries, m_console);
    return QueueSender::exitStatus(deliveries);
}

QString KestroPos::pluginPath() const
{
    return m_commandLine.pluginPath().isEmpty() ? PluginHost::defaultPluginPath() : m_commandLine.pluginPath();
}
