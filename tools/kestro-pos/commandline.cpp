/*
 * Turns the argument list into one checked subcommand, in a single pass started by the
 * constructor. Options are collected first and judged only by shape, because the subcommand may
 * come after them; the remaining words then go to takeHelp or takeCommand, and checkOptions
 * compares the collected options with the subcommand found. The registry supplies the names,
 * parameters and options for this. The first failure ends the parse through fail, which leaves an
 * error text and no command.
 */
#include "commandline.h"

#include "commandregistry.h"
#include "terminal/amountparser.h"

#include <optional>

namespace {

// Serves both as the word typed by the user and as the name under which the registry must hold the
// help subcommand.
const QString helpCommand = QStringLiteral("help");

// "-1" is a (bad) amount, not an option: only a dash followed by a letter starts one.
bool looksLikeOption(const QString &argument)
{
    // A lone "-" is too short to be an option and stays positional, and "-.5" goes the way of
    // "-1", on to the amount parser.
    return argument.size() > 1 && argument.startsWith(QLatin1Char('-')) && !argument.at(1).isDigit()
        && argument.at(1) != QLatin1Char('.');
}

std::optional<Command::Option> findOption(const QList<Command::Option> &options, const QString &name)
{
    for (const Command::Option &option : options) {
        if (option.name == name)
            return option;
    }
    return std::nullopt;
}

} // namespace

CommandLine::CommandLine(const QStringList &arguments, const CommandRegistry &registry)
    : m_registry(registry)
{
    // Words that are not options, in their order; options may stand before, between or after them.
    QStringList positional;
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Only the first "--" is swallowed. What follows is positional even when it starts with a
        // dash.
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && looksLikeOption(argument)) {
            // takeOption moves i onto a value given as a separate argument, so the loop does not
            // read it again as a positional word. When it returns false the error is already set.
            if (!takeOption(arguments, &i))
                return;
        } else {
            positional.append(argument);
        }
    }
    // "COMMAND --help" asks for the help on COMMAND, "--help" alone for the overview.
    if (m_helpRequested)
        positional = QStringList{helpCommand} + subcommandWords(positional);
    // This leaves no command and no error, the state that versionRequested() looks for. With
    // --help as well, positional already holds "help", so the help wins.
    if (isSet(QStringLiteral("--version")) && positional.isEmpty())
        return;
    // The help path skips checkOptions: in "qr --png FILE --help" the command to run is help, and
    // --png would be judged against that instead of qr.
    if (!positional.isEmpty() && positional.first() == helpCommand)
        takeHelp(positional);
    else if (takeCommand(positional))
        checkOptions();
}

QList<Command::Option> CommandLine::globalOptions()
{
    return {
        {QStringLiteral("--plugin"), QStringLiteral("PATH"), QStringLiteral("the plugin file to load (default: the one installed with kestro-pos)")},
        {QStringLiteral("--json"), QString(), QStringLiteral("print every answer and error as one JSON line")},
        {QStringLiteral("--verbose"), QString(), QStringLiteral("log at debug level (also -v)")},
        {QStringLiteral("--quiet"), QString(), QStringLiteral("log errors only (also -q)")},
        {QStringLiteral("--version"), QString(), QStringLiteral("the version of kestro-pos")},
        {QStringLiteral("--help"), QString(), QStringLiteral("this text, or with a subcommand its help (also -h)")},
    };
}

// Subcommands return this from options(), and configurationFile() takes the option name from here,
// so the name is written in one place.
Command::Option CommandLine::configurationOption()
{
    return {QStringLiteral("--config"), QStringLiteral("FILE"),
            QStringLiteral("read this configuration file in place of the plugin's, to check it before putting it there")};
}

// Stores one option under its long name. index points at the option on entry and at its value on
// return if that was a separate argument.
bool CommandLine::takeOption(const QStringList &arguments, int *index)
{
    QString name = arguments.at(*index);
    QString value;
    // Splits at the first equals sign: "--png=a=b" gives the name "--png" and the value "a=b".
    const int equals = name.indexOf(QLatin1Char('='));
    const bool inlineValue = equals > 0;
    if (inlineValue) {
        value = name.mid(equals + 1);
        name.truncate(equals);
    }

    // Only noted here; the constructor rewrites the positional words after the loop, so an unknown
    // option further on is still an error.
    if (name == QLatin1String("-h") || name == QLatin1String("--help")) {
        m_helpRequested = true;
        return true;
    }
    // Short forms are replaced before the lookup, since globalOptions() and the accessors know
    // only the long names.
    if (name == QLatin1String("-v"))
        name = QStringLiteral("--verbose");
    if (name == QLatin1String("-q"))
        name = QStringLiteral("--quiet");

    // Options are checked against the subcommand once it is known; here only their shape.
    const std::optional<Command::Option> known = findOption(globalOptions(), name);
    QString valueName = known ? known->valueName : QString();
    if (!known) {
        // The subcommand may not be known yet, so any subcommand that takes the option is enough
        // to accept it for now.
        const QStringList takers = m_registry.commandsTaking(name);
        if (takers.isEmpty())
            return fail(QStringLiteral("unknown option %1").arg(arguments.at(*index)));
        // The last taker decides whether a value follows. Subcommands sharing an option name must
        // therefore agree on whether it takes a value.
        for (const QString &taker : takers)
            valueName = findOption(m_registry.find(taker)->options(), name)->valueName;
    }

    // A flag is stored with an empty value; isSet() tests for the key, not the value.
    if (valueName.isEmpty()) {
        if (inlineValue)
            return fail(QStringLiteral("option %1 takes no value").arg(name));
        m_options.insert(name, QString());
        return true;
    }
    // The next argument is taken whatever it looks like, so a value may begin with a dash.
    if (!inlineValue && *index + 1 < arguments.size())
        value = arguments.at(++*index);
    // Catches both a missing argument at the end of the line and an empty one, as in "--png=".
    if (value.isEmpty())
        return fail(QStringLiteral("option %1 needs a %2").arg(name, valueName == QLatin1String("FILE") || valueName == QLatin1String("PATH")
                                                                   ? QStringLiteral("file name")
                                                                   : valueName));
    // A repeated option replaces the earlier value, so the last one counts.
    m_options.insert(name, value);
    return true;
}

bool CommandLine::takeCommand(const QStringList &positional)
{
    if (positional.isEmpty())
        return fail(QStringLiteral("no subcommand given"));
    // Two words for a registered name such as "queue list", otherwise one; the rest are the
    // arguments.
    const int words = subcommandWords(positional).size();
    const Command *command = m_registry.find(positional.mid(0, words).join(QLatin1Char(' ')));
    // Set before the arguments are checked, so that after a wrong argument hint() can point to the
    // help of this very subcommand.
    m_attempted = command ? command->name() : positional.first();
    if (!command) {
        // The first word may be a group rather than a subcommand. If "queue list" is registered,
        // "queue" alone gets the list of members, and "queue bogus" gets the unknown name as well
        // as that list.
        const QStringList members = m_registry.groupMembers(positional.first());
        if (members.isEmpty())
            return fail(QStringLiteral("unknown subcommand \"%1\"").arg(positional.first()));
        const QString takes = QStringLiteral("%1 takes a subcommand: %2").arg(positional.first(), members.join(QStringLiteral(", ")));
        if (positional.size() == 1)
            return fail(takes);
        return fail(QStringLiteral("unknown subcommand \"%1 %2\"; %3").arg(positional.at(0), positional.at(1), takes));
    }

    const QStringList parameters = command->parameters();
    const QStringList values = positional.mid(words);
    // The count must match exactly; there are no optional positional arguments.
    if (values.size() != parameters.size()) {
        const QString expected = parameters.isEmpty() ? QStringLiteral("no arguments") : parameters.join(QLatin1Char(' '));
        return fail(QStringLiteral("%1 takes %2").arg(command->name(), expected));
    }

    for (int i = 0; i < values.size(); ++i) {
        const QString &parameter = parameters.at(i);
        // The converted amount goes to m_amount, while the text as typed is also kept in
        // m_arguments. There is one m_amount, so a subcommand can have only one AMOUNT parameter.
        if (parameter == QLatin1String("AMOUNT")) {
            QString reason;
            if (!AmountParser::parse(values.at(i), &m_amount, &reason))
                return fail(reason);
        } else if (values.at(i).isEmpty()) {
            return fail(QStringLiteral("%1 must not be empty").arg(parameter));
        }
        m_arguments.insert(parameter, values.at(i));
    }
    // Set only after every argument has passed.
    m_command = command;
    return true;
}

bool CommandLine::takeHelp(const QStringList &positional)
{
    const QStringList words = positional.mid(1);
    // "help queue list" passes if that pair is registered; two words that name no subcommand
    // together are refused here.
    if (words.size() > 1 && subcommandWords(words).size() != words.size())
        return fail(QStringLiteral("help takes at most one SUBCOMMAND"));
    const QString topic = words.join(QLatin1Char(' '));
    if (!topic.isEmpty() && !m_registry.find(topic))
        return fail(QStringLiteral("unknown subcommand \"%1\"").arg(topic));
    m_command = m_registry.find(helpCommand);
    // An empty topic stands for plain "help", with no subcommand named.
    m_arguments.insert(QStringLiteral("SUBCOMMAND"), topic);
    return true;
}

// The words at the start that name a subcommand: two for one such as "queue list", else the first.
QStringList CommandLine::subcommandWords(const QStringList &positional) const
{
    const QStringList two = positional.mid(0, 2);
    if (two.size() == 2 && m_registry.find(two.join(QLatin1Char(' '))))
        return two;
    return positional.mid(0, 1);
}

QString CommandLine::hint() const
{
    // m_attempted may hold a word that names nothing, so it is looked up again and falls back to
    // the general hint.
    const Command *command = m_attempted.isEmpty() ? nullptr : m_registry.find(m_attempted);
    if (command)
        return QStringLiteral("\"kestro-pos help %1\" shows how to use it").arg(command->name());
    return QStringLiteral("\"kestro-pos help\" lists the subcommands");
}

// Needs m_command, so it runs only after takeCommand has succeeded.
bool CommandLine::checkOptions()
{
    if (verbose() && quiet())
        return fail(QStringLiteral("--verbose and --quiet exclude each other"));
    for (auto it = m_options.cbegin(); it != m_options.cend(); ++it) {
        if (findOption(globalOptions(), it.key()) || findOption(m_command->options(), it.key()))
            continue;
        // The list of takers is not empty here, because takeOption refused options that nobody
        // takes.
        return fail(QStringLiteral("%1 goes only with %2")
                        .arg(it.key(), m_registry.commandsTaking(it.key()).join(QStringLiteral(", "))));
    }
    return true;
}

// Returns false so that callers can fail and return in one statement. The reason must not be
// empty, since isValid() judges by the error text alone.
bool CommandLine::fail(const QString &reason)
{
    m_command = nullptr;
    m_errorString = reason;
    return false;
}
