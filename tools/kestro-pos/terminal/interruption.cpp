#include "terminal/interruption.h"

#include <signal.h>

namespace {

volatile sig_atomic_t requested = 0;

void request(int)
{
    requested = 1;
}

} // namespace

void Interruption::install()
{
    struct sigaction action = {};
    action.sa_handler = &request;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interruption::isRequested()
{
    return requested != 0;
}
