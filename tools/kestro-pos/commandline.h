#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include "command.h"

#include <QMap>
#include <QString>
#include <QStringList>

class CommandRegistry;

/*
 * What the cashier asked kestro-pos to do: one subcommand of the registry
 * with its arguments, already checked (amounts converted to kopecks), and the
 * options that go with it. A command line that does not make sense leaves an
 * error for the usage text.
 */
class CommandLine
{
public:
    // The arguments without the program name.
    CommandLine(const QStringList &arguments, const CommandRegistry &registry);

    bool isValid() const { return m_errorString.isEmpty(); }
    QString errorString() const { return m_errorString; }
    // Where to read on after an error: the help of the subcommand tried, or the list of them.
    QString hint() const;

    // The subcommand to run; none when the line is not valid.
    const Command *command() const { return m_command; }
    const CommandRegistry &registry() const { return m_registry; }

    // The value given for one of the subcommand's parameters, e.g. "PAYLOAD".
    QString argument(const QString &parameter) const { return m_arguments.value(parameter); }
    int amount() const { return m_amount; }
    // The value of an option that takes one; empty when it was not given.
    QString option(const QString &name) const { return m_options.value(name); }
    bool isSet(const QString &name) const { return m_options.contains(name); }

    QString pluginPath() const { return option(QStringLiteral("--plugin")); }
    bool json() const { return isSet(QStringLiteral("--json")); }
    bool verbose() const { return isSet(QStringLiteral("--verbose")); }
    bool quiet() const { return isSet(QStringLiteral("--quiet")); }
    // --version alone, with no subcommand.
    bool versionRequested() const { return isValid() && !m_command && isSet(QStringLiteral("--version")); }

    // The options that every subcommand takes.
    static QList<Command::Option> globalOptions();
    // A configuration file read in place of the plugin's, for the subcommands that check one.
    static Command::Option configurationOption();
    QString configurationFile() const { return option(configurationOption().name); }

private:
    bool takeOption(const QStringList &arguments, int *index);
    bool takeCommand(const QStringList &positional);
    QStringList subcommandWords(const QStringList &positional) const;
    bool takeHelp(const QStringList &positional);
    bool checkOptions();
    bool fail(const QString &reason);

    const CommandRegistry &m_registry;
    const Command *m_command = nullptr;
    QString m_attempted;
    QMap<QString, QString> m_arguments;
    int m_amount = 0;
    QMap<QString, QString> m_options;
    bool m_helpRequested = false;
    QString m_errorString;
};

#endif // COMMANDLINE_H
