#include "SimLog.h"

#include "SimIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <unistd.h>

namespace {
bool g_quiet = false;
SimIo* g_io = nullptr;
int g_fd = STDERR_FILENO;
bool g_queued = false;
std::string g_out;           // waiting to be written
unsigned long g_lost = 0;    // lines dropped since the log last took text
constexpr std::size_t kChunk = 512;

SimIo& io() { return g_io ? *g_io : simSystemIo(); }

void writeNow(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = io().write(g_fd, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
}
}   // namespace

std::int64_t simNowNs() {
#ifdef _WIN32
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
#endif
}

std::string simStamp() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    tm local{};
#ifdef _WIN32
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms % 1000));
    return buf;
}

void simSetQuiet(bool quiet) { g_quiet = quiet; }

void simSetLogOutput(SimIo* io, int fd, bool queued) {
    g_io = io;
    g_fd = fd;
    g_queued = queued;
    g_out.clear();
    g_lost = 0;
}

void simLog(const std::string& text, bool always) {
    if (g_quiet && !always) return;
    const std::string line = simStamp() + " " + text + "\n";
    if (!g_queued) {
        writeNow(line);
        return;
    }
    if (g_out.size() + line.size() > kSimLogMaxQueued) {
        ++g_lost;
        return;
    }
    g_out += line;
}

bool simLogPending() { return !g_out.empty() || g_lost > 0; }

void simFlushLog() {
    if (g_out.empty() && g_lost > 0) {
        g_out = simStamp() + " log: " + std::to_string(g_lost) + " lines lost, standard error did not take them\n";
        g_lost = 0;
    }
    // One write: on a descriptor that blocks, a second one might wait.
    ssize_t w;
    do w = io().write(g_fd, g_out.data(), std::min(kChunk, g_out.size()));
    while (w < 0 && errno == EINTR);
    if (w > 0) g_out.erase(0, static_cast<std::size_t>(w));
}
