/*
 * Prepares the bank for subcommands that question it directly. withBank reads the settings, checks
 * them and prepares the client, stopping with a message at the first obstacle, and only then calls
 * the given function.
 */
#include "bankcommand.h"

#include "bank/bankclient.h"
#include "bank/bankreport.h"
#include "exitstatus.h"
#include "terminal/console.h"

int BankCommand::withBank(Console &console, const std::function<int(const BankClient &bank)> &questions)
{
    BankSettings settings;
    QString reason;
    if (!settings.read(&reason)) {
        console.error(reason);
        return ExitLocalSetup;
    }
    if (settings.terminalId.isEmpty()) {
        console.error(QStringLiteral("the configuration names no terminal (tid)"));
        return ExitLocalSetup;
    }
    const QString problem = settings.localProblem();
    if (!problem.isEmpty()) {
        console.error(problem);
        return ExitLocalSetup;
    }
    // Lives only for this call, so the questions must not keep the reference.
    BankClient bank(settings);
    if (!bank.prepare(&reason)) {
        console.error(reason);
        return ExitLocalSetup;
    }
    return questions(bank);
}

int BankCommand::failure(bool networkFailure, const QString &reason, Console &console)
{
    console.error(reason);
    return networkFailure ? ExitNetworkFailure : ExitRefused;
}
