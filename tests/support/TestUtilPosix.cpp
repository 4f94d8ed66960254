/*
 * Gives the tests their POSIX tools: a write that waits for a slow reader, a thread that sends
 * timed pieces through it, readings of CPU time and memory, and a forked child without root. The
 * writer thread reports through m_ok, which is read after the join.
 */
#include "TestUtil.h"

#include <QElapsedTimer>

#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <chrono>

bool writeAll(int fd, const std::uint8_t* data, std::size_t len) {
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done < len && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::write(fd, data + done, len - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // The line is full or the call was interrupted: wait at most 2 ms for room, so the
            // deadline is checked again soon.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 2);
        }
    }
    return done == len;
}

// m_ok is declared before m_thread, so it is initialised before the thread can run and set it.
FarEndWriter::FarEndWriter(int fd, std::vector<Piece> pieces, std::function<void()> afterLast)
    : m_thread([this, fd, pieces = std::move(pieces), afterLast = std::move(afterLast)] {
          const auto t0 = std::chrono::steady_clock::now();
          bool ok = true;
          for (const Piece& p : pieces) {
              // Times count from t0, not from the previous piece: if a piece due at 0 takes 80 ms,
              // one due at 50 follows at once.
              std::this_thread::sleep_until(t0 + std::chrono::milliseconds(p.atMs));
              if (!writeAll(fd, p.bytes.data(), p.bytes.size())) ok = false;
          }
          if (afterLast) afterLast();
          m_ok = ok;
      }) {}

std::vector<FarEndWriter::Piece> FarEndWriter::split(const ByteArray& b, std::size_t at, int gapMs) {
    const auto mid = b.begin() + static_cast<std::ptrdiff_t>(at);
    return {{0, ByteArray(b.begin(), mid)}, {gapMs, ByteArray(mid, b.end())}};
}

FarEndWriter::~FarEndWriter() { join(); }

bool FarEndWriter::join() {
    if (m_thread.joinable()) m_thread.join();
    return m_ok;
}

double cpuSeconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec) + double(ru.ru_stime.tv_sec) +
           (double(ru.ru_utime.tv_usec) + double(ru.ru_stime.tv_usec)) / 1e6;
}

long rssKiB(const std::string& pid) {
    std::ifstream f("/proc/" + pid + "/status");
    std::string key;
    long v = 0;
    while (f >> key) {
        if (key == "VmRSS:") {
            f >> v;
            return v;
        }
        f.ignore(1 << 12, '\n');
    }
    return 0;
}

CpuUse cpuWhileEventLoopRunsFor(int ms) {
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runEventLoopFor(ms);
    const double cpu = cpuSeconds() - before;
    const long long wallMs = wall.elapsed();
    return {cpu, wallMs, 100.0 * cpu / (double(wallMs) / 1000.0)};
}

// The groups go first, because after setuid the process may no longer change them.
bool dropToNobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0; }

int runAsNobody(const std::function<int()>& fn) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!dropToNobody()) ::_exit(kCannotDropPrivileges);
        ::_exit(fn());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    const int code = WEXITSTATUS(status);
    // An exit status keeps only the low 8 bits, so a result of 256 from fn comes back as 0, and 99
    // reads as refused.
    return code == kCannotDropPrivileges ? -1 : code;
}
