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

int OrderCommand::runWithBank(const BankClient &bank, const CommandLine &commandLine, Console &console) const
{
    const QueuedExchange::Reply reply = bank.orderStatus(commandLine.argument(QStringLiteral("ORDER_ID")));
    if (!reply.ok)
        return failure(reply.networkFailure, reply.errorString, console);
    BankReport(console).order(BankOrder::fromStatusReply(reply.body));
    return ExitSuccess;
}
