#ifndef INTERRUPTION_H
#define INTERRUPTION_H

/*
 * Ctrl-C and every signal that asks a process to end (SIGTERM, SIGHUP,
 * SIGQUIT, and SIGPIPE when a reader of its output goes away) as a request to
 * stop: no operation starts after it, waits end within a fraction of a second,
 * and the run winds down so that the plugin's processor is destroyed (removing
 * its prepared certificate), a demo's sandbox is stopped and its temporary
 * folder removed. Further signals change nothing: a process killed half-way
 * would leave exactly those behind.
 */
class Interruption
{
public:
    static void install();
    static bool isRequested();
    // The signal that asked for the stop; 0 when none did.
    static int signalNumber();
};

#endif // INTERRUPTION_H
