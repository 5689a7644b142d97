#ifndef DEMOCOMMAND_H
#define DEMOCOMMAND_H

#include "command.h"

// The subcommand "demo": the whole story against a local bank sandbox.
class DemoCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("demo"); }
    QString summary() const override;
    int run(const CommandLine &commandLine, Console &console) const override;
};

#endif // DEMOCOMMAND_H
