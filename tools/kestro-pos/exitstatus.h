#ifndef EXITSTATUS_H
#define EXITSTATUS_H

// How kestro-pos ends, for the scripts that run it.
enum ExitStatus {
    ExitSuccess = 0,
    // Refused by the bank, or not done.
    ExitRefused = 1,
    ExitUsage = 2,
    // The network or the bank could not be reached.
    ExitNetworkFailure = 3,
    // What the till itself must mend: the plugin, the configuration, the certificate, its converter, the queue database.
    ExitLocalSetup = 4,
    // Ended by Ctrl-C or a signal to stop, as shells report SIGINT.
    ExitInterrupted = 130,
};

#endif // EXITSTATUS_H
