/*
 * Fetches the bank's registry, or only its totals, for a period of local time and prints it. run()
 * parses the period before withBank() is entered, so a mistyped date costs no exchange with the
 * bank. show() then makes the query, prints what came back and names each piece of the period
 * whose data may be incomplete. Such gaps do not hold back the output, but they do change the exit
 * status.
 */
#include "registrycommand.h"

#include "bank/bankclient.h"
#include "bank/bankreport.h"
#include "bank/registryperiod.h"
#include "bank/registryquery.h"
#include "commandline.h"
#include "exitstatus.h"
#include "terminal/console.h"

namespace {

const QString totalsOption = QStringLiteral("--totals");

} // namespace

QStringList RegistryCommand::parameters() const
{
    return {QStringLiteral("FROM"), QStringLiteral("TO")};
}

QList<Command::Option> RegistryCommand::options() const
{
    return {{totalsOption, QString(), QStringLiteral("the bank's totals: operations, payments, returns and net")}};
}

QString RegistryCommand::summary() const
{
    return QStringLiteral("the bank's registry of the terminal (local dates or yyyy-MM-ddThh:mm)");
}

int RegistryCommand::run(const CommandLine &commandLine, Console &console) const
{
    QString reason;
    const std::optional<RegistryPeriod> period = RegistryPeriod::parse(
        commandLine.argument(QStringLiteral("FROM")), commandLine.argument(QStringLiteral("TO")), &reason);
    if (!period) {
        // The reason filled in by parse() is shown with a pointer to this subcommand's help, built
        // from name().
        console.usageError(reason, QStringLiteral("\"kestro-pos help %1\" shows how to use it").arg(name()));
        return ExitUsage;
    }
    const bool totalsOnly = commandLine.isSet(totalsOption);
    return withBank(console, [&](const BankClient &bank) { return show(bank, *period, totalsOnly, console); });
}

int RegistryCommand::show(const BankClient &bank, const RegistryPeriod &period, bool totalsOnly, Console &console)
{
    // The same query serves both modes; only the type asked of the bank differs.
    const RegistryQuery::Result result =
        RegistryQuery(bank).run(period, totalsOnly ? BankClient::quantityType : BankClient::registryType);
    // Tested before ok, so that an interruption gets its own message and status and is not
    // reported as a failed exchange. Nothing of a partial result is printed.
    if (result.interrupted) {
        console.error(QStringLiteral("interrupted; the registry is not complete"));
        return ExitInterrupted;
    }
    if (!result.ok)
        return failure(result.networkFailure, result.errorString, console);

    console.line(QStringLiteral("%1 of terminal %2, created %3 (local time)")
                     .arg(totalsOnly ? QStringLiteral("Totals") : QStringLiteral("Registry"),
                          bank.settings().terminalId, period.toText()));
    BankReport report(console);
    // A totals query is asked for counts and sums only, so the order list and the sums per type
    // are left out.
    if (!totalsOnly) {
        report.orders(result.orders);
        report.byType(result.byType);
    }
    report.quantity(result.quantity);
    for (const RegistryPeriod &piece : result.truncated)
        console.error(QStringLiteral("the bank may have cut the registry of %1 at its %2 orders, a piece of %3 s "
                                     "that kestro-pos does not split further; what is shown for it may be incomplete")
                          .arg(piece.toText())
                          .arg(bank.settings().registryCap)
                          .arg(piece.seconds()));
    for (const RegistryPeriod &piece : result.unreadable)
        console.error(QStringLiteral("the bank's reply for %1 holds no registryData: which orders it holds is not known")
                          .arg(piece.toText()));
    // One doubtful piece is enough for ExitRefused, so a script can tell a complete registry from
    // one with gaps although both were printed.
    return result.truncated.isEmpty() && result.unreadable.isEmpty() ? ExitSuccess : ExitRefused;
}
