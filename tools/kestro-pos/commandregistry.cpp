/*
 * Looks up subcommands for the parser and writes the usage and help texts from the same entries.
 * Each text is built in two passes: the first measures the widest left-hand entry, the second lays
 * out the rows with column. The lookups are linear walks in registration order, which is also the
 * order of the usage. Names, options and summaries are asked of the command objects each time, so
 * nothing has to be kept in step with them.
 */
#include "commandregistry.h"

#include "commandline.h"
#include "environmentsettings.h"

namespace {

QString column(const QString &left, const QString &right, int width)
{
    // The negative width pads on the right: with width 13, "--json" is followed by seven spaces of
    // padding. Longer text is not cut, which is why callers measure first.
    return QStringLiteral("  %1  %2\n").arg(left, -width).arg(right);
}

} // namespace

// The registry keeps ownership, so the pointer is good only as long as the registry. With two
// commands of one name the first added is found.
const Command *CommandRegistry::find(const QString &name) const
{
    for (const auto &command : m_commands) {
        if (command->name() == name)
            return command.get();
    }
    return nullptr;
}

QStringList CommandRegistry::groupMembers(const QString &firstWord) const
{
    // The space keeps "queue" from matching a name that merely begins with those letters. A
    // synopsis starts with the name, so cutting the prefix's length turns "queue list" into
    // "list".
    const QString prefix = firstWord + QLatin1Char(' ');
    QStringList members;
    for (const auto &command : m_commands) {
        if (command->name().startsWith(prefix))
            members.append(command->synopsis().mid(prefix.size()));
    }
    return members;
}

QStringList CommandRegistry::commandsTaking(const QString &option) const
{
    // Global options are not searched unless a subcommand lists them itself; CommandLine checks
    // those first and takes an empty result as an unknown option.
    QStringList names;
    for (const auto &command : m_commands) {
        for (const Command::Option &accepted : command->options()) {
            if (accepted.name == option)
                names.append(command->name());
        }
    }
    return names;
}

QString CommandRegistry::usage() const
{
    // One width for both tables, so that the descriptions of subcommands and options line up.
    int width = 0;
    for (const auto &command : m_commands)
        width = qMax(width, command->synopsis().size());
    for (const Command::Option &option : CommandLine::globalOptions())
        width = qMax(width, optionText(option).size());

    QString text = synopsisLine(QStringLiteral("SUBCOMMAND [ARGUMENTS]")) + QStringLiteral("\nSubcommands:\n");
    for (const auto &command : m_commands)
        text += column(command->synopsis(), command->summary(), width);
    text += QStringLiteral("\nOptions:\n");
    for (const Command::Option &option : CommandLine::globalOptions())
        text += column(optionText(option), option.summary, width);
    return text + QStringLiteral("\n\"kestro-pos help SUBCOMMAND\" tells more about one of them.\n") + footer();
}

QString CommandRegistry::help(const Command &command)
{
    QString summary = command.summary();
    // Needs a summary that is not empty. It should also come without a final full stop, as the
    // line below adds one.
    summary[0] = summary.at(0).toUpper();
    QString text = synopsisLine(command.synopsis()) + QStringLiteral("\n%1.\n").arg(summary);
    int width = 0;
    // Measured over both lists, although they are printed under separate headings.
    for (const Command::Option &option : command.options() + CommandLine::globalOptions())
        width = qMax(width, optionText(option).size());
    if (!command.options().isEmpty()) {
        text += QStringLiteral("\nOptions of %1:\n").arg(command.name());
        for (const Command::Option &option : command.options())
            text += column(optionText(option), option.summary, width);
    }
    text += QStringLiteral("\nOptions of every subcommand:\n");
    for (const Command::Option &option : CommandLine::globalOptions())
        text += column(optionText(option), option.summary, width);
    return text + footer();
}

QString CommandRegistry::synopsisLine(const QString &rest)
{
    return QStringLiteral("Usage: kestro-pos [--plugin PATH] [--json] [--verbose|--quiet] %1\n").arg(rest);
}

QString CommandRegistry::optionText(const Command::Option &option)
{
    // For a flag the value name is empty, and trimming removes the space left behind.
    return (option.name + QLatin1Char(' ') + option.valueName).trimmed();
}

QString CommandRegistry::footer()
{
    // The statuses are written out by hand, so a change to what the subcommands return has to be
    // repeated here.
    return QStringLiteral(
        "\n"
        "AMOUNT is in currency units with at most two decimals, e.g. 123.45.\n"
        "Exit status: 0 success, 1 refused by the bank or not done, 2 usage,\n"
        "3 network or bank unreachable, 4 local setup (plugin, configuration,\n"
        "certificate, converter, queue database), 130 interrupted.\n")
        + environment();
}

QString CommandRegistry::environment()
{
    // The rows come from EnvironmentSettings, so a setting added there appears here without
    // further change.
    const QVector<EnvironmentSettings::Setting> settings = EnvironmentSettings::all();
    int width = 0;
    for (const EnvironmentSettings::Setting &setting : settings)
        width = qMax(width, setting.name.size());
    QString text = QStringLiteral(
        "\nEnvironment:\n"
        "kestro-pos and the stand-in host libraries built with it read these;\n"
        "a real host's libraries read none of them.\n");
    for (const EnvironmentSettings::Setting &setting : settings)
        text += column(setting.name, setting.meaning, width);
    return text;
}
