#ifndef QUEUERETRYCOMMAND_H
#define QUEUERETRYCOMMAND_H

#include "queuemessagecommand.h"

/*
 * The subcommand "queue retry ID": delivers one pending message now, also one
 * whose refund may be at the bank already and which deliver therefore holds
 * back. It shows first what the bank holds of the order, and still sends
 * nothing when the noted refund shows there; it is for an operator who has
 * checked with the bank.
 */
class QueueRetryCommand : public QueueMessageCommand
{
public:
    QString name() const override { return QStringLiteral("queue retry"); }
    QString summary() const override;
    int run(const CommandLine &commandLine, Console &console) const override;
};

#endif // QUEUERETRYCOMMAND_H
