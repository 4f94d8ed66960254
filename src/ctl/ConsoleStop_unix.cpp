// POSIX: the signals that end a watch or a module check, and the standard streams.
#include "ConsoleStop.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ctl {

namespace {

volatile std::sig_atomic_t* g_stop = nullptr;   // set once by InstallStop, before any signal

void onStop(int sig) { *g_stop = sig; }

}   // namespace

void InstallStop(volatile std::sig_atomic_t* stop) {
    g_stop = stop;
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    std::signal(SIGHUP, onStop);   // the terminal closed
}

void StopDone() {}

bool StandardStreamsOpen() {
    bool outOpen = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) outOpen = false;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return outOpen;
}

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

bool StandardOutputGone() {
    pollfd p{1, 0, 0};   // no events asked: only an error or a hang-up is reported
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

}   // namespace ctl
