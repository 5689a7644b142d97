#ifndef QUEUECANCELCOMMAND_H
#define QUEUECANCELCOMMAND_H

#include "plugincommand.h"

// The subcommand "queue-cancel": hand the cancellation of an order to the queue.
class QueueCancelCommand : public PluginCommand
{
public:
    QString name() const override { return QStringLiteral("queue-cancel"); }
    QStringList parameters() const override;
    QString summary() const override;

protected:
    // Storing the message is quick and must end with the process: a killed till leaves nothing running.
    bool answersEarly() const override { return false; }
    // The queue holds the cancellation; deliver talks to the bank later.
    bool talksToTheBank() const override { return false; }
    int runWithPlugin(PluginHost &host, const CommandLine &commandLine, Console &console) const override;
};

#endif // QUEUECANCELCOMMAND_H
