#include "plugincommand.h"

#include "bank/banksettings.h"
#include "bank/certificatecheck.h"
#include "commandline.h"
#include "earlyexit.h"
#include "exitstatus.h"
#include "host/configurationreport.h"
#include "host/exchangewatch.h"
#include "host/pluginhost.h"
#include "terminal/console.h"

#include "log4qt/logger.h"
#include "log4qt/logmanager.h"

namespace {

// The plugin's own log says only that the conversion failed; converting the
// configured certificate once more tells a wrong password from a missing openssl.
void logWhyTheCertificateFails()
{
    const ConfigurationReport configuration;
    const QString path = configuration.usedValue(QStringLiteral("certificatePath"));
    if (path.isEmpty())
        return;
    const CertificateCheck certificate(path, configuration.usedValue(QStringLiteral("certificatePassword")),
                                       QDateTime::currentDateTimeUtc());
    for (const CheckFinding &finding : certificate.findings()) {
        if (finding.result == CheckFinding::Problem)
            Log4Qt::LogManager::logger(QStringLiteral("kestro-pos"))->warn(QStringLiteral("client certificate: ") + finding.text);
    }
}

} // namespace

int PluginCommand::run(const CommandLine &commandLine, Console &console) const
{
    if (talksToTheBank()) {
        BankSettings settings;
        QString problem;
        if (!settings.read(&problem) || !(problem = settings.localProblem()).isEmpty()) {
            console.error(problem);
            return ExitLocalSetup;
        }
    }
    if (answersEarly())
        EarlyExit::install();
    // Outlives the host: a call given up on still makes its exchanges until finish() below.
    const ExchangeWatch watch;
    PluginHost host;
    int status = ExitSuccess;
    if (host.load(pluginPath(commandLine))) {
        status = runWithPlugin(host, commandLine, console);
        if (status == ExitLocalSetup)
            logWhyTheCertificateFails();
    } else {
        console.error(host.errorString());
        status = host.interrupted() ? ExitInterrupted : ExitLocalSetup;
    }
    // A call still retrying keeps the processor, and its prepared certificate, until it returns;
    // the cashier gets the answer now, and the log what the call answered in the end.
    if (host.calls().isBusy()) {
        EarlyExit::release(status);
        host.calls().finish();
    }
    return status;
}

QString PluginCommand::pluginPath(const CommandLine &commandLine)
{
    return commandLine.pluginPath().isEmpty() ? PluginHost::defaultPluginPath() : commandLine.pluginPath();
}
