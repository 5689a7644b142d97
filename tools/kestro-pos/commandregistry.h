#ifndef COMMANDREGISTRY_H
#define COMMANDREGISTRY_H

#include "command.h"

#include <memory>
#include <vector>

/*
 * The subcommands kestro-pos knows, in the order its usage lists them. The
 * parser finds a subcommand and the options it accepts here, and the usage
 * text is written from the same entries.
 */
class CommandRegistry
{
public:
    CommandRegistry() = default;
    CommandRegistry(const CommandRegistry &) = delete;
    CommandRegistry &operator=(const CommandRegistry &) = delete;

    template<typename T>
    void add() { m_commands.push_back(std::make_unique<T>()); }

    const Command *find(const QString &name) const;
    // The synopses, without the first word, of the subcommands named by two words of which this is the first.
    QStringList groupMembers(const QString &firstWord) const;
    // The subcommands that accept the option, for a hint when another one is given it.
    QStringList commandsTaking(const QString &option) const;
    QString usage() const;
    // The help on one subcommand: its synopsis, what it does and the options it takes.
    static QString help(const Command &command);

private:
    static QString synopsisLine(const QString &rest);
    static QString optionText(const Command::Option &option);
    static QString footer();
    static QString environment();

    std::vector<std::unique_ptr<Command>> m_commands;
};

#endif // COMMANDREGISTRY_H
