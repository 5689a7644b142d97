#ifndef BANKCOMMAND_H
#define BANKCOMMAND_H

#include "command.h"

#include <functional>

class BankClient;

/*
 * A subcommand that asks the bank itself, without the plugin: with the bank,
 * terminal and client certificate of the payment system's configuration. A
 * configuration or certificate that cannot be used ends it with the local
 * setup status before anything is sent.
 */
class BankCommand : public Command
{
protected:
    // Runs the questions with the configured bank; the exit status is theirs unless the bank cannot be used.
    static int withBank(Console &console, const std::function<int(const BankClient &bank)> &questions);
    // Reports a failed exchange and returns its exit status: a network failure or a refusal.
    static int failure(bool networkFailure, const QString &reason, Console &console);
};

#endif // BANKCOMMAND_H
