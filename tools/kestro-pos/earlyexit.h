#ifndef EARLYEXIT_H
#define EARLYEXIT_H

/*
 * Lets kestro-pos hand its exit status to whoever started it while work that
 * must not be cut short goes on: a call into the plugin that still retries
 * when the cashier stops it or its wait is over. The processor may be
 * destroyed, and its prepared certificate removed, only after that call
 * returns; the cashier should not wait for it.
 *
 * install() runs kestro-pos as the child of a small process that waits for
 * it, passes on the signals sent to it and ends as the child ends, or at once
 * with the status that release() hands over. After release() the child
 * writes nothing more and ends when its work is done; until then it dies with
 * the waiting process, so that killing kestro-pos still stops all of it.
 */
class EarlyExit
{
public:
    // Returns in the child only. While other threads run, or when fork fails, kestro-pos
    // goes on as it is and release() does nothing.
    static void install();
    static void release(int exitStatus);
};

#endif // EARLYEXIT_H
