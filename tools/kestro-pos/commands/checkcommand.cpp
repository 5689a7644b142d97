/*
 * Checks an installation step by step and reports the outcome. findings() gathers results in order
 * of dependence: configuration, then certificate, then bank connection, each step using values
 * from those before it. run() passes the list to print() for the report and to exitStatusOf() for
 * the status. The order of the list matters, because the first problem in it decides the exit
 * status.
 */
#include "commands/checkcommand.h"

#include "bank/bankconnectioncheck.h"
#include "commandline.h"
#include "bank/certificatecheck.h"
#include "host/configurationreport.h"
#include "terminal/console.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <memory>

namespace {

const QString configurationArea = QStringLiteral("configuration");

QString resultName(CheckFinding::Result result)
{
    switch (result) {
    case CheckFinding::Ok:
        return QStringLiteral("ok");
    case CheckFinding::Warning:
        return QStringLiteral("warning");
    case CheckFinding::Problem:
        break;
    }
    // Problem leaves the switch to end here, so a value outside the enumeration would also be
    // reported as a problem rather than pass as fine.
    return QStringLiteral("problem");
}

int countOf(const QList<CheckFinding> &findings, CheckFinding::Result result)
{
    return int(std::count_if(findings.cbegin(), findings.cend(),
                             [result](const CheckFinding &finding) { return finding.result == result; }));
}

QList<CheckFinding> configurationFindings(const ConfigurationReport &configuration)
{
    // Problems come before warnings. The ok line is added only when there are neither, so the area
    // yields at least one finding.
    QList<CheckFinding> findings;
    for (const QString &problem : configuration.problems())
        findings << CheckFinding::problem(configurationArea, problem, ExitLocalSetup);
    for (const QString &warning : configuration.warnings())
        findings << CheckFinding::warning(configurationArea, warning);
    if (findings.isEmpty())
        findings << CheckFinding::ok(configurationArea, QStringLiteral("%1: every setting holds").arg(configuration.filePath()));
    return findings;
}

QString counted(int count, const QString &noun)
{
    // Gives "1 problem" but "0 problems" and "2 problems"; it suits only nouns with a plain s in
    // the plural.
    return QStringLiteral("%1 %2%3").arg(count).arg(noun, count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

QList<Command::Option> CheckCommand::options() const
{
    return {CommandLine::configurationOption()};
}

QString CheckCommand::summary() const
{
    return QStringLiteral("check the installation: configuration, certificate, bank, tokens, clock");
}

int CheckCommand::run(const CommandLine &commandLine, Console &console) const
{
    Q_UNUSED(commandLine)
    const QList<CheckFinding> found = findings();
    print(found, console);
    return exitStatusOf(found);
}

// Returns the status carried by the first problem in list order. Warnings do not affect it, so a
// list with warnings alone ends in success.
int CheckCommand::exitStatusOf(const QList<CheckFinding> &findings)
{
    for (const CheckFinding &finding : findings) {
        if (finding.result == CheckFinding::Problem)
            return finding.exitStatus;
    }
    return ExitSuccess;
}

QList<CheckFinding> CheckCommand::findings()
{
    const ConfigurationReport configuration;
    QList<CheckFinding> found = configurationFindings(configuration);

    // Declared outside the block because the bank check further down still needs its PEM path and
    // pass phrase. It stays null when no certificate is configured.
    std::unique_ptr<CertificateCheck> certificate;
    const QString certificatePath = configuration.usedValue(QStringLiteral("certificatePath"));
    if (!certificatePath.isEmpty()) {
        certificate = std::make_unique<CertificateCheck>(
            certificatePath, configuration.usedValue(QStringLiteral("certificatePassword")),
            QDateTime::currentDateTimeUtc());
        found << certificate->findings();
    }

    const QUrl url(configuration.usedValue(QStringLiteral("url")), QUrl::TolerantMode);
    // Without an https address and a host there is nothing to connect to, so the check ends with
    // the findings so far.
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return found;
    BankConnectionCheck::Settings settings;
    settings.url = url;
    // Text that is not a number becomes 0 here.
    settings.timeoutSeconds = configuration.usedValue(QStringLiteral("timeout")).toInt();
    settings.clientId = configuration.usedValue(QStringLiteral("clientId"));
    settings.clientSecret = configuration.usedValue(QStringLiteral("clientSecret"));
    // An unusable certificate does not end the check: the bank is still tried, with the
    // certificate settings left as they were constructed.
    if (certificate && certificate->isUsable()) {
        settings.certificateFile = certificate->pemPath();
        settings.certificatePassPhrase = certificate->passPhrase();
    }
    // Appended last, so that a configuration or certificate problem takes precedence in the exit
    // status.
    found << BankConnectionCheck(settings).run();
    return found;
}

void CheckCommand::print(const QList<CheckFinding> &findings, Console &console)
{
    QJsonArray list;
    for (const CheckFinding &finding : findings) {
        list.append(QJsonObject{{QStringLiteral("area"), finding.area},
                                {QStringLiteral("result"), resultName(finding.result)},
                                {QStringLiteral("text"), finding.text}});
        // The widths fit the longest words: "warning" and "problem" have 7 letters,
        // "configuration" has 13. The finding's text is inserted last, so a percent sign in it is
        // not taken for a placeholder.
        console.line(QStringLiteral("%1 %2 %3").arg(resultName(finding.result), -7).arg(finding.area, -13).arg(finding.text));
    }
    const int problems = countOf(findings, CheckFinding::Problem);
    const int warnings = countOf(findings, CheckFinding::Warning);
    // Computed by the same function as in run(), so the status in the report is the one the
    // process ends with.
    const int status = exitStatusOf(findings);
    console.json({{QStringLiteral("operation"), QStringLiteral("check")},
                  {QStringLiteral("findings"), list},
                  {QStringLiteral("ok"), countOf(findings, CheckFinding::Ok)},
                  {QStringLiteral("warnings"), warnings},
                  {QStringLiteral("problems"), problems},
                  {QStringLiteral("exitStatus"), status}});
    const QString counts = QStringLiteral("%1, %2").arg(counted(problems, QStringLiteral("problem")),
                                                        counted(warnings, QStringLiteral("warning")));
    // Warnings alone still count as holding: two of them give "Everything holds (0 problems, 2
    // warnings)."
    console.line(problems == 0 ? QStringLiteral("Everything holds (%1).").arg(counts)
                               : QStringLiteral("%1; exit status %2.").arg(counts).arg(status));
}
