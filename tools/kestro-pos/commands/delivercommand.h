/*
 * Declares the delivery subcommand with the names and defaults of its two environment variables.
 */
#ifndef DELIVERCOMMAND_H
#define DELIVERCOMMAND_H

#include "command.h"

// The subcommand "deliver": send the queued cancellations.
class DeliverCommand : public Command
{
public:
    // Zero is a valid value for either variable; the defaults apply only when the variable is not
    // set at all.
    static constexpr char retentionVariable[] = "KESTRO_QUEUE_RETENTION_DAYS";
    static constexpr int defaultRetentionDays = 30;
    static constexpr char uncertainVariable[] = "KESTRO_QUEUE_UNCERTAIN_HOURS";
    static constexpr int defaultUncertainHours = 24;

    QString name() const override { return QStringLiteral("deliver"); }
    QString summary() const override;
    int run(const CommandLine &commandLine, Console &console) const override;
};

#endif // DELIVERCOMMAND_H
