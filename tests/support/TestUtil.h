#pragma once
// Small helpers the tests share: texts and bytes (Bytes.h), event-loop waits,
// and (POSIX) writes to a far end, CPU time, memory in use, and dropping
// root for a check.
#include "ByteArray.h"
#include "Bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Lets the event loop run, blocked in the system between events, for ms.
void runEventLoopFor(int ms);

#ifndef _WIN32
// Writes all of data to fd, waiting for room as the reader drains it; gives up
// after 20 s.
bool writeAll(int fd, const std::uint8_t* data, std::size_t len);

// The device at the far end of a line, writing from a thread of its own: each
// piece goes out whole at its time (ms after the start; a piece whose time has
// passed goes at once), and afterLast runs once the last piece is out.
class FarEndWriter {
public:
    struct Piece {
        int atMs;
        ByteArray bytes;
    };
    FarEndWriter(int fd, std::vector<Piece> pieces, std::function<void()> afterLast = {});
    ~FarEndWriter();   // waits for the thread
    FarEndWriter(const FarEndWriter&) = delete;
    FarEndWriter& operator=(const FarEndWriter&) = delete;
    // Waits for the last piece; true when every piece went out whole.
    bool join();
    // b in two pieces, split before byte at, the second gapMs after the first.
    static std::vector<Piece> split(const ByteArray& b, std::size_t at, int gapMs);

private:
    bool m_ok = false;
    std::thread m_thread;
};

// User plus system CPU time this process has used, in seconds.
double cpuSeconds();

// VmRSS of a process in KiB ("self" or a pid), 0 when unknown.
long rssKiB(const std::string& pid = "self");

// What the process used while the event loop ran for ms: CPU seconds, the
// wall time in ms, and the CPU time as a percentage of one core.
struct CpuUse {
    double seconds;
    long long wallMs;
    double percentOfCore;
};
CpuUse cpuWhileEventLoopRunsFor(int ms);

// Exit status of a child that could not drop its privileges.
constexpr int kCannotDropPrivileges = 99;
// In a freshly forked child: becomes the user and group nobody, without
// supplementary groups; false when that is refused.
bool dropToNobody();
// Runs fn in a child that has dropped root to nobody; its result is the exit
// status. -1 when the privileges cannot be dropped.
int runAsNobody(const std::function<int()>& fn);
#endif
