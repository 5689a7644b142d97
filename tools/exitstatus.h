#ifndef EXITSTATUS_H
#define EXITSTATUS_H

// How kestro-pos ends, for the scripts that run it.
enum ExitStatus {
    ExitSuccess = 0,
    ExitRefused = 1,
    ExitUsage = 2,
    ExitNetworkFailure = 3,
};

#endif // EXITSTATUS_H
