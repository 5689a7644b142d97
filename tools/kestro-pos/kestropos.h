#ifndef KESTROPOS_H
#define KESTROPOS_H

#include <QStringList>

class CommandRegistry;

/*
 * kestro-pos itself: knows its subcommands, reads the command line against
 * them and runs the one it names, telling how it went by its exit status.
 */
class KestroPos
{
public:
    // Every subcommand, registered once.
    static const CommandRegistry &commands();

    // The arguments without the program name.
    static int run(const QStringList &arguments);
};

#endif // KESTROPOS_H
