#ifndef INTERRUPTION_H
#define INTERRUPTION_H

/*
 * Ctrl-C or SIGTERM as a request to stop: long waits and multi-step runs look
 * at it between steps and wind down, so that the plugin's processor is
 * destroyed (removing its prepared certificate), a demo's sandbox is stopped
 * and its temporary folder removed. A second signal ends the process at once.
 */
class Interruption
{
public:
    static void install();
    static bool isRequested();
};

#endif // INTERRUPTION_H
