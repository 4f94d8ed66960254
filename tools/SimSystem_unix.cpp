/*
 * Turns signals into bytes on a pipe the event loop can wait on, and picks the descriptors for the
 * commands and the log. simCatchSignals() makes the pipe before it installs the handler, which
 * writes to it.
 */
#include "SimSystem.h"

#include "SimLinks.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Signals reach the event loop as their numbers written to this pipe.
int g_signalPipe[2] = {-1, -1};

void onSignal(int sig) {
    // write() may change errno, and the signal can land between a failed call and the code that
    // reads its errno.
    const int saved = errno;
    const char c = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
    errno = saved;
}

}   // namespace

bool simStartSystem() { return true; }

bool simCatchSignals(int& readFd) {
    if (pipe(g_signalPipe) != 0) {
        std::fprintf(stderr, "tq38sim: pipe failed: %s\n", std::strerror(errno));
        return false;
    }
    setNonBlocking(g_signalPipe[0]);
    // With the pipe full, the handler's write fails and the byte is lost instead of blocking the
    // process inside the handler.
    setNonBlocking(g_signalPipe[1]);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCONT}) sigaction(sig, &sa, nullptr);
    // Writing to a pipe or socket whose reader has gone then fails with EPIPE instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    readFd = g_signalPipe[0];
    return true;
}

int simInputDescriptor() { return STDIN_FILENO; }

int simLogDescriptor() {
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0 || S_ISREG(st.st_mode)) return STDERR_FILENO;
    int fd = -1;
    if (isatty(STDERR_FILENO) == 1) {
        const char* name = ttyname(STDERR_FILENO);
        if (name) fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } else if (S_ISFIFO(st.st_mode)) {
        fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    return fd >= 0 ? fd : STDERR_FILENO;
}
