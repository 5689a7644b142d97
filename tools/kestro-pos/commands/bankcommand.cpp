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
    // The HTTP client refuses anything else; it is the configuration that must change.
    if (settings.url.scheme() != QLatin1String("https")) {
        console.error(QStringLiteral("the configured bank address %1 is not HTTPS").arg(settings.url.toString(QUrl::RemoveUserInfo)));
        return ExitLocalSetup;
    }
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
