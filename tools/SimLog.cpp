#include "SimLog.h"

#include "SimIo.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <sys/time.h>
#include <unistd.h>

namespace {
bool g_quiet = false;
SimIo* g_io = nullptr;
int g_fd = STDERR_FILENO;
}   // namespace

std::int64_t simNowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string simStamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

void simSetQuiet(bool quiet) { g_quiet = quiet; }

void simSetLogOutput(SimIo* io, int fd) {
    g_io = io;
    g_fd = fd;
}

void simLog(const std::string& text, bool always) {
    if (g_quiet && !always) return;
    const std::string line = simStamp() + " " + text + "\n";
    SimIo& io = g_io ? *g_io : simSystemIo();
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = io.write(g_fd, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
}
