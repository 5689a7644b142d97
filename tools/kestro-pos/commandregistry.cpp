#include "commandregistry.h"

#include "commandline.h"

namespace {

QString column(const QString &left, const QString &right, int width)
{
    return QStringLiteral("  %1 %2\n").arg(left, -width).arg(right);
}

} // namespace

const Command *CommandRegistry::find(const QString &name) const
{
    for (const auto &command : m_commands) {
        if (command->name() == name)
            return command.get();
    }
    return nullptr;
}

QStringList CommandRegistry::commandsTaking(const QString &option) const
{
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
    int width = 0;
    for (const auto &command : m_commands)
        width = qMax(width, command->synopsis().size());
    for (const Command::Option &option : CommandLine::globalOptions())
        width = qMax(width, option.name.size() + option.valueName.size() + 1);

    QString text = QStringLiteral("Usage: kestro-pos [--plugin PATH] [--json] SUBCOMMAND [ARGUMENTS]\n\nSubcommands:\n");
    for (const auto &command : m_commands)
        text += column(command->synopsis(), command->summary(), width);
    text += QStringLiteral("\nOptions:\n");
    for (const Command::Option &option : CommandLine::globalOptions())
        text += column((option.name + QLatin1Char(' ') + option.valueName).trimmed(), option.summary, width);
    text += QStringLiteral(
        "\n"
        "AMOUNT is in currency units with at most two decimals, e.g. 123.45.\n"
        "Exit status: 0 success, 1 refused by the bank, 2 usage, 3 network failure.\n"
        "Environment: KESTRO_CONFIG_ROOT, KESTRO_CA_BUNDLE, KESTRO_QUEUE_DB,\n"
        "KESTRO_LOG_LEVEL, KESTRO_LOG_FILE.\n");
    return text;
}
