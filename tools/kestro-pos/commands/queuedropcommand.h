#ifndef QUEUEDROPCOMMAND_H
#define QUEUEDROPCOMMAND_H

#include "queuemessagecommand.h"

/*
 * The subcommand "queue drop ID": removes a pending message. Unless --force
 * is given, it asks the bank first and drops only a message whose order is
 * settled for good, so that no buyer's money is left unreturned by mistake.
 */
class QueueDropCommand : public QueueMessageCommand
{
public:
    QString name() const override { return QStringLiteral("queue drop"); }
    QList<Option> options() const override;
    QString summary() const override;
    int run(const CommandLine &commandLine, Console &console) const override;
};

#endif // QUEUEDROPCOMMAND_H
