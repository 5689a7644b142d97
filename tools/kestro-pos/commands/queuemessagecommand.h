#ifndef QUEUEMESSAGECOMMAND_H
#define QUEUEMESSAGECOMMAND_H

#include "command.h"

#include <optional>

/*
 * A "queue" subcommand that acts on one message, named by the number that
 * "kestro-pos queue list" shows.
 */
class QueueMessageCommand : public Command
{
public:
    QStringList parameters() const override;

protected:
    // The message's number, or nothing after saying why the argument names none.
    static std::optional<qint64> messageId(const CommandLine &commandLine, Console &console);
};

#endif // QUEUEMESSAGECOMMAND_H
