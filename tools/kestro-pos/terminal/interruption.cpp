#include "terminal/interruption.h"

#include <initializer_list>

#include <signal.h>

namespace {

volatile sig_atomic_t requestedBy = 0;

void request(int signal)
{
    if (requestedBy == 0)
        requestedBy = signal;
}

} // namespace

void Interruption::install()
{
    struct sigaction action = {};
    action.sa_handler = &request;
    // Interrupted system calls go on; the waits look at the flag at least every tenth of a second.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaction(signal, &action, nullptr);
}

bool Interruption::isRequested()
{
    return requestedBy != 0;
}

int Interruption::signalNumber()
{
    return requestedBy;
}
