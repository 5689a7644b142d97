#ifndef ORDERCOMMAND_H
#define ORDERCOMMAND_H

#include "bankcommand.h"

// The subcommand "order": the bank's status of one order, every operation and the payment reference.
class OrderCommand : public BankCommand
{
public:
    QString name() const override { return QStringLiteral("order"); }
    QStringList parameters() const override;
    QString summary() const override;
    int run(const CommandLine &commandLine, Console &console) const override;
};

#endif // ORDERCOMMAND_H
