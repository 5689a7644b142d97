/*
 * Parses the whole command line inside the constructor, in two stages. The first walks the
 * arguments, applies each option at once through takeOption() and collects the other words; the
 * second, takeCommand(), checks those words against a table of subcommands. Both report through
 * fail(), whose message makes isValid() false and so stops the loop and skips the second stage.
 * The options must all be read before the second stage, which checks --png against the subcommand.
 */
#include "commandline.h"

#include "amountparser.h"

#include <QHash>

namespace {

// The parameter names do double duty: they are printed in error messages, and "AMOUNT" selects the
// money parser. A value under another name goes to the single subject field, so a subcommand can
// keep only one of those.
struct Grammar
{
    CommandLine::Command command;
    QStringList parameters;
};

// Built once, on the first call, and returned by reference, so that an iterator from one call can
// be compared with cend() of the next.
const QHash<QString, Grammar> &grammar()
{
    static const QHash<QString, Grammar> table = {
        {QStringLiteral("help"), {CommandLine::Help, {}}},
        {QStringLiteral("info"), {CommandLine::Info, {}}},
        {QStringLiteral("qr"), {CommandLine::Qr, {QStringLiteral("AMOUNT")}}},
        {QStringLiteral("scan"), {CommandLine::Scan, {QStringLiteral("PAYLOAD"), QStringLiteral("AMOUNT")}}},
        {QStringLiteral("refund"), {CommandLine::Refund, {QStringLiteral("REFERENCE"), QStringLiteral("AMOUNT")}}},
        {QStringLiteral("cancel"), {CommandLine::Cancel, {QStringLiteral("REFERENCE"), QStringLiteral("AMOUNT")}}},
        {QStringLiteral("queue-cancel"),
         {CommandLine::QueueCancel, {QStringLiteral("ORDER_ID"), QStringLiteral("AMOUNT")}}},
        {QStringLiteral("deliver"), {CommandLine::Deliver, {}}},
        {QStringLiteral("demo"), {CommandLine::Demo, {}}},
    };
    return table;
}

// "-1" is a (bad) amount, not an option: only a dash followed by a letter starts one.
bool looksLikeOption(const QString &argument)
{
    // A lone "-" is positional, and so is "-.5"; "--png" is an option, since its second character
    // is neither a digit nor a dot.
    return argument.size() > 1 && argument.startsWith(QLatin1Char('-')) && !argument.at(1).isDigit()
        && argument.at(1) != QLatin1Char('.');
}

} // namespace

CommandLine::CommandLine(const QStringList &arguments)
{
    QStringList positional;
    bool optionsEnded = false;
    // The index goes to takeOption() by pointer, because an option may also use up the word after
    // it.
    for (int i = 0; i < arguments.size() && isValid(); ++i) {
        const QString &argument = arguments.at(i);
        // Just the first "--" is dropped; a second one is kept as a positional argument.
        if (!optionsEnded && argument == QLatin1String("--"))
            optionsEnded = true;
        else if (!optionsEnded && looksLikeOption(argument))
            takeOption(arguments, &i);
        else
            positional.append(argument);
    }
    // Help needs no valid subcommand. A bad option after -h still wins, because fail() sets the
    // command back to None.
    if (isValid() && m_command != Help)
        takeCommand(positional);
}

void CommandLine::takeOption(const QStringList &arguments, int *index)
{
    QString name = arguments.at(*index);
    QString value;
    // Splits at the first equals sign, so "--png=a=b.png" gives the name "--png" and the value
    // "a=b.png".
    const int equals = name.indexOf(QLatin1Char('='));
    const bool inlineValue = equals > 0;
    if (inlineValue) {
        value = name.mid(equals + 1);
        name.truncate(equals);
    }

    if (name == QLatin1String("-h") || name == QLatin1String("--help")) {
        m_command = Help;
        return;
    }
    // "--json=1" does not match here and ends as an unknown option, quoted in full.
    if (name == QLatin1String("--json") && !inlineValue) {
        m_json = true;
        return;
    }
    if (name != QLatin1String("--plugin") && name != QLatin1String("--png")) {
        fail(QStringLiteral("unknown option %1").arg(arguments.at(*index)));
        return;
    }
    if (!inlineValue) {
        if (*index + 1 >= arguments.size()) {
            fail(QStringLiteral("option %1 needs a file name").arg(name));
            return;
        }
        // Moves the constructor's loop along too; otherwise the file name would be read again as a
        // positional argument.
        value = arguments.at(++*index);
    }
    // Catches both "--png=" and an empty word after "--png".
    if (value.isEmpty()) {
        fail(QStringLiteral("option %1 needs a file name").arg(name));
        return;
    }
    (name == QLatin1String("--plugin") ? m_pluginPath : m_pngPath) = value;
}

// Checks run from the general to the particular: a subcommand is present, it is known, the number
// of values fits, --png is allowed, and then each value in turn. The first failure ends the
// method.
void CommandLine::takeCommand(const QStringList &positional)
{
    if (positional.isEmpty()) {
        fail(QStringLiteral("no subcommand given"));
        return;
    }
    const auto found = grammar().constFind(positional.first());
    if (found == grammar().cend()) {
        fail(QStringLiteral("unknown subcommand \"%1\"").arg(positional.first()));
        return;
    }

    const Grammar &rule = found.value();
    const QStringList values = positional.mid(1);
    // Equal lengths are what allow the loop below to use one index for both lists. For "scan 1"
    // there is one value against two parameters, which gives "scan takes PAYLOAD AMOUNT".
    if (values.size() != rule.parameters.size()) {
        const QString expected = rule.parameters.isEmpty() ? QStringLiteral("no arguments") : rule.parameters.join(QLatin1Char(' '));
        fail(QStringLiteral("%1 takes %2").arg(positional.first(), expected));
        return;
    }
    if (!m_pngPath.isEmpty() && rule.command != Qr) {
        fail(QStringLiteral("--png goes only with qr"));
        return;
    }

    for (int i = 0; i < values.size(); ++i) {
        if (rule.parameters.at(i) == QLatin1String("AMOUNT")) {
            QString reason;
            if (!AmountParser::parse(values.at(i), &m_amount, &reason)) {
                fail(reason);
                return;
            }
        } else if (values.at(i).isEmpty()) {
            fail(QStringLiteral("%1 must not be empty").arg(rule.parameters.at(i)));
            return;
        } else {
            m_subject = values.at(i);
        }
    }
    // Set last, so that command() stays None whenever a check above has failed.
    m_command = rule.command;
}

// The reason must not be empty, since isValid() judges by the message alone.
void CommandLine::fail(const QString &reason)
{
    m_command = None;
    m_errorString = reason;
}

// Written by hand, apart from the grammar table: a new subcommand has to be added to both.
QString CommandLine::usage()
{
    return QStringLiteral(
        "Usage: kestro-pos [--plugin PATH] [--json] SUBCOMMAND [ARGUMENTS]\n"
        "\n"
        "Subcommands:\n"
        "  info                        what the plugin announces and the configuration it reads\n"
        "  qr AMOUNT [--png FILE]      payment by the merchant's QR code, waiting for the buyer\n"
        "  scan PAYLOAD AMOUNT         payment by the QR code the buyer shows\n"
        "  refund REFERENCE AMOUNT     return of a payment (REFERENCE as qr or scan printed it)\n"
        "  cancel REFERENCE AMOUNT     cancellation of a payment\n"
        "  queue-cancel ORDER_ID AMOUNT  hand the cancellation of an order to the queue\n"
        "  deliver                     send the queued cancellations\n"
        "  demo                        the whole story against a local bank sandbox\n"
        "\n"
        "Options:\n"
        "  --plugin PATH   the plugin file to load (default: the built one)\n"
        "  --json          print every answer as one JSON line\n"
        "  --png FILE      also write the QR code as a PNG image (qr only)\n"
        "  -h, --help      this text\n"
        "\n"
        "AMOUNT is in currency units with at most two decimals, e.g. 123.45.\n"
        "Exit status: 0 success, 1 refused by the bank, 2 usage, 3 network failure.\n"
        "Environment: KESTRO_CONFIG_ROOT, KESTRO_CA_BUNDLE, KESTRO_QUEUE_DB,\n"
        "KESTRO_LOG_LEVEL, KESTRO_LOG_FILE.\n");
}
