/*
 * Splits the program into a waiting parent and a working child joined by a pipe, so that the
 * parent can exit while the child works on. install() forks, and the parent stays in waitFor()
 * until it exits. A byte written by release() becomes its exit status; end of file means the child
 * closed the pipe without one, and its own end is then copied. install() has to come before
 * release(), which does nothing without a channel.
 */
#include "earlyexit.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

namespace {

int releaseChannel = -1;
volatile pid_t child = 0;

void passOn(int signal)
{
    // kill() with process id 0 would signal the whole process group, this process included.
    if (child > 0)
        kill(child, signal);
}

// The waiting process ends the way its child did, also by the same signal.
[[noreturn]] void endLike(int status)
{
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    // Also reached when raise() did not end the process; the status is then 1.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

[[noreturn]] void waitFor(pid_t pid, int channel)
{
    struct sigaction action = {};
    action.sa_handler = &passOn;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    unsigned char released = 0;
    for (;;) {
        const ssize_t got = read(channel, &released, 1);
        if (got == 1)
            _exit(released);
        if (got == 0 || errno != EINTR)
            break;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            _exit(1);
    }
    endLike(status);
}

bool isSingleThreaded()
{
    const int status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (status < 0)
        return false;
    char text[4096];
    const ssize_t size = read(status, text, sizeof text - 1);
    close(status);
    if (size <= 0)
        return false;
    text[size] = '\0';
    // The newline after the 1 keeps a count such as 12 from matching.
    return strstr(text, "\nThreads:\t1\n") != nullptr;
}

} // namespace

void EarlyExit::install()
{
    // The child would lack every thread but this one.
    if (!isSingleThreaded())
        return;
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0)
        return;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(channel[0]);
        close(channel[1]);
        return;
    }
    if (pid > 0) {
        child = pid;
        // If the parent kept this write end open, its read() would never report end of file when
        // the child ends.
        close(channel[1]);
        waitFor(pid, channel[0]);
    }
    close(channel[0]);
    releaseChannel = channel[1];
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The waiting process may have been killed before the line above.
    if (getppid() != parent)
        _exit(1);
}

void EarlyExit::release(int exitStatus)
{
    if (releaseChannel < 0)
        return;
    // From here on the work left must finish even if the waiting process goes.
    prctl(PR_SET_PDEATHSIG, 0);
    // One byte carries the status, so only 0 to 255 survive; 130 passes unchanged.
    const unsigned char status = static_cast<unsigned char>(exitStatus);
    while (write(releaseChannel, &status, 1) < 0 && errno == EINTR) {
    }
    close(releaseChannel);
    releaseChannel = -1;
    // A caller that reads the output through a pipe gets end of file only once every copy of the
    // write end is closed, so the child gives up its own.
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0) {
        dup2(nothing, STDOUT_FILENO);
        dup2(nothing, STDERR_FILENO);
        close(nothing);
    }
}
