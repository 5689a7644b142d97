#ifndef REGISTRYCOMMAND_H
#define REGISTRYCOMMAND_H

#include "bankcommand.h"

class RegistryPeriod;

/*
 * The subcommand "registry": the bank's registry of the terminal's paid,
 * refunded and reversed orders created in a period of local time, with every
 * operation and the sums per operation type, or with --totals the bank's own
 * counts and sums.
 */
class RegistryCommand : public BankCommand
{
public:
    QString name() const override { return QStringLiteral("registry"); }
    QStringList parameters() const override;
    QList<Option> options() const override;
    QString summary() const override;
    int run(const CommandLine &commandLine, Console &console) const override;

private:
    static int show(const BankClient &bank, const RegistryPeriod &period, bool totalsOnly, Console &console);
};

#endif // REGISTRYCOMMAND_H
