#ifndef COMMAND_H
#define COMMAND_H

#include <QList>
#include <QString>
#include <QStringList>

class CommandLine;
class Console;

/*
 * One subcommand of kestro-pos: its name, the arguments and options it takes,
 * a line of help, and what it does. A new subcommand is one class of this kind
 * and one line in KestroPos's registry; the parser and the usage text read
 * the registry, so neither needs to change.
 */
class Command
{
public:
    struct Option
    {
        QString name;      // "--png"
        QString valueName; // "FILE"; empty for a flag
        QString summary;
    };

    virtual ~Command() = default;

    virtual QString name() const = 0;
    // Placeholders in order, e.g. {"REFERENCE", "AMOUNT"}; an "AMOUNT" is read as currency units.
    virtual QStringList parameters() const { return {}; }
    virtual QList<Option> options() const { return {}; }
    virtual QString summary() const = 0;

    // The exit status of kestro-pos.
    virtual int run(const CommandLine &commandLine, Console &console) const = 0;

    // "qr AMOUNT [--png FILE]"
    QString synopsis() const;
};

#endif // COMMAND_H
