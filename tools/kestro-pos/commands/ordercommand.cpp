/*
 * Asks the bank for one order by its ID inside withBank() and prints the parsed reply, or lets
 * failure() turn a failed exchange into the exit status.
 */
#include "ordercommand.h"

#include "bank/bankclient.h"
#include "bank/bankorder.h"
#include "bank/bankreport.h"
#include "commandline.h"
#include "exitstatus.h"

QStringList OrderCommand::parameters() const
{
    return {QStringLiteral("ORDER_ID")};
}

QString OrderCommand::summary() const
{
    return QStringLiteral("the bank's status of an order, its operations and payment reference");
}

int OrderCommand::run(const CommandLine &commandLine, Console &console) const
{
    const QString orderId = commandLine.argument(QStringLiteral("ORDER_ID"));
    return withBank(console, [&](const BankClient &bank) {
        const QueuedExchange::Reply reply = bank.orderStatus(orderId);
        if (!reply.ok)
            return failure(reply.networkFailure, reply.errorString, console);
        BankReport(console).order(BankOrder::fromStatusReply(reply.body));
        // The cast makes both returns of the lambda an int, which its deduced return type needs.
        return int(ExitSuccess);
    });
}
