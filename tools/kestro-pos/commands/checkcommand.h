#ifndef CHECKCOMMAND_H
#define CHECKCOMMAND_H

#include "command.h"

#include "bank/checkfinding.h"

#include <QList>

/*
 * The subcommand "check": the installation as the plugin will meet it. It
 * reads the configuration, converts the client certificate, connects to the
 * bank, asks for one token per scope and compares the clocks, one line per
 * finding and a summary. It ends with 0 only when everything holds; otherwise
 * with the exit status of the first problem, the earlier steps being the
 * cause of later ones.
 */
class CheckCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("check"); }
    QList<Option> options() const override;
    QString summary() const override;
    int run(const CommandLine &commandLine, Console &console) const override;

    static int exitStatusOf(const QList<CheckFinding> &findings);

private:
    static QList<CheckFinding> findings();
    static void print(const QList<CheckFinding> &findings, Console &console);
};

#endif // CHECKCOMMAND_H
