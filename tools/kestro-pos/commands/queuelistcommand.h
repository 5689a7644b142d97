#ifndef QUEUELISTCOMMAND_H
#define QUEUELISTCOMMAND_H

#include "command.h"

// The subcommand "queue list": the messages that wait in the queue.
class QueueListCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("queue list"); }
    QString summary() const override;
    int run(const CommandLine &commandLine, Console &console) const override;
};

#endif // QUEUELISTCOMMAND_H
