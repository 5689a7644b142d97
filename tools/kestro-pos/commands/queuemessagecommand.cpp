/*
 * Gives the queue subcommands that act on one message their ID parameter and its parsing.
 */
#include "queuemessagecommand.h"

#include "commandline.h"
#include "terminal/console.h"

namespace {

const QString idParameter = QStringLiteral("ID");

} // namespace

QStringList QueueMessageCommand::parameters() const
{
    return {idParameter};
}

std::optional<qint64> QueueMessageCommand::messageId(const CommandLine &commandLine, Console &console)
{
    bool ok = false;
    const qint64 id = commandLine.argument(idParameter).toLongLong(&ok);
    // The conversion fails on empty input, on text such as "12a" and on numbers beyond 64 bits; 0
    // and negative numbers convert but are refused here.
    if (!ok || id <= 0) {
        console.error(QStringLiteral("ID must be the number of a message, as \"kestro-pos queue list\" shows it"));
        return std::nullopt;
    }
    return id;
}
