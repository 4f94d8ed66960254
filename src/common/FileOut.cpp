#include "FileOut.h"
#include "FollowLinks.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace FileOut {

namespace {

std::string errorText(const char* otherwise) { return errno ? std::strerror(errno) : otherwise; }

// The file a new text is written to before it is renamed over path.
std::string partName(const std::string& path) {
#ifdef _WIN32
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(getpid());
#endif
    return path + ".part" + std::to_string(pid);
}

#ifdef _WIN32

// A path in UTF-8 for the wide-character calls: a name outside the ANSI code page stays whole.
std::wstring wide(const std::string& path) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), &w[0], n);
    return w;
}

bool isDirectory(const std::string& path) {
    struct _stat st;
    return ::_wstat(wide(path).c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

std::string writeWhole(const std::string& path, const std::string& text) {
    errno = 0;
    std::FILE* f = ::_wfopen(wide(path).c_str(), L"wb");
    if (!f) return errorText("cannot create the file");
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    std::string problem = ok ? std::string() : errorText("write error");
    if (std::fclose(f) != 0 && problem.empty()) problem = errorText("write error");
    return problem;
}

std::string replaceWith(const std::string& path, const std::string& text, const std::function<void(Stage)>& at) {
    if (isDirectory(path)) return "it is a directory";
    const std::string part = partName(path);
    std::string problem = writeWhole(part, text);
    if (problem.empty() && at) at(Stage::PartOnDisk);
    if (problem.empty() && MoveFileExW(wide(part).c_str(), wide(path).c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        problem = "cannot rename the file into place";
    if (!problem.empty()) ::_wremove(wide(part).c_str());
    else if (at) at(Stage::Renamed);
    return problem;
}

}   // namespace

Destination::Destination(std::string path, int throughTimeoutMs)
    : m_path(std::move(path)), m_throughTimeoutMs(throughTimeoutMs) {}

Destination::~Destination() = default;

std::string Destination::write(const std::string& text, const std::function<void(Stage)>& at) {
    return replaceWith(m_path, text, at);
}

std::string Destination::check(std::size_t probeBytes) {
    if (isDirectory(m_path)) return "it is a directory";
    const std::string part = partName(m_path);
    std::string problem = writeWhole(part, std::string(probeBytes, '\0'));
    ::_wremove(wide(part).c_str());
    return problem;
}

#else

// While it lives, a write beyond the file size limit fails with EFBIG instead
// of ending the process.
class NoFileSizeSignal {
public:
    NoFileSizeSignal() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        m_saved = sigaction(SIGXFSZ, &ignore, &m_old) == 0;
    }
    ~NoFileSizeSignal() {
        if (m_saved) sigaction(SIGXFSZ, &m_old, nullptr);
    }
    NoFileSizeSignal(const NoFileSizeSignal&) = delete;
    NoFileSizeSignal& operator=(const NoFileSizeSignal&) = delete;

private:
    struct sigaction m_old {};
    bool m_saved = false;
};

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t nowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Opens a device or FIFO for writing, without waiting: a FIFO that no
// program reads is an error, not a wait. -1 with problem set on failure.
int openThrough(const std::string& path, std::string& problem) {
    errno = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) problem = errno == ENXIO ? std::string("no program reads from it") : errorText("cannot open it");
    return fd;
}

// Writes text to the device or FIFO open at fd (non-blocking), waiting for
// its reader at most timeoutMs in all; closes fd.
std::string writeThrough(int fd, const std::string& text, int timeoutMs) {
    const std::int64_t deadline = nowMs() + timeoutMs;
    std::size_t done = 0;
    std::string problem;
    while (done < text.size() && problem.empty()) {
        errno = 0;
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const std::int64_t left = deadline - nowMs();
            if (left <= 0) {
                problem = "its reader took nothing for " + std::to_string(timeoutMs) + " ms (" +
                          std::to_string(done) + " of " + std::to_string(text.size()) + " bytes taken): gave up";
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left));   // an error or a hang-up shows in the next write
        } else if (n < 0 && errno == EPIPE) {
            problem = "its reader went away before the end (" + std::string(std::strerror(EPIPE)) + ")";
        } else {
            if (n == 0) errno = EIO;
            problem = errorText("write error");
        }
    }
    if (::close(fd) != 0 && problem.empty() && errno != EINTR) problem = errorText("write error");
    return problem;
}

// Why an existing regular file at target is not replaced; "" when it may be.
std::string replaceRefused(const std::string& target, const struct stat& st) {
    const uid_t me = ::geteuid();
    if (me != 0 && st.st_uid != me) {
        // In a sticky directory (/tmp) only the file's or the directory's owner may rename over it.
        const std::size_t slash = target.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
        struct stat ds;
        if (::stat(dir.c_str(), &ds) == 0 && (ds.st_mode & S_ISVTX) && ds.st_uid != me)
            return "it belongs to another user, in a directory where only its owner may replace it: left as it was";
    }
    errno = 0;
    if ((st.st_mode & 0222) == 0) return "it is read-only: left as it was";
    if (::access(target.c_str(), W_OK) != 0) return errorText("not writable") + ": left as it was";
    return "";
}

// Writes text to a new file beside path, on the disk; the old file's mode and
// owner when old is given. "" or why not; the new file is gone on failure.
std::string writePart(const std::string& part, const std::string& text, const struct stat* old) {
    errno = 0;
    ::unlink(part.c_str());   // a leftover of an earlier run of the same process id
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return errorText("cannot create a file beside it");
    if (old) {
        // The owner first: changing it may clear the set-id bits the mode then restores.
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) errno = 0;   // not allowed: the writer owns it
        if (::fchmod(fd, old->st_mode & 07777) != 0) errno = 0;
    }
    bool ok = writeAll(fd, text);
    ok = ok && ::fsync(fd) == 0;
    std::string problem = ok ? std::string() : errorText("write error");
    if (::close(fd) != 0 && problem.empty() && errno != EINTR) problem = errorText("write error");
    if (!problem.empty()) ::unlink(part.c_str());
    return problem;
}

// Syncs the directory that holds path, so a name just given survives a power cut.
void syncDirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0 ? std::string("/")
                                         : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}   // namespace

Destination::Destination(std::string path, int throughTimeoutMs)
    : m_path(std::move(path)), m_throughTimeoutMs(throughTimeoutMs) {}

Destination::~Destination() {
    if (m_fd >= 0) ::close(m_fd);
}

std::string Destination::write(const std::string& text, const std::function<void(Stage)>& at) {
    const NoFileSizeSignal noSignal;
    if (m_fd >= 0) {   // the device or FIFO the check opened
        const int fd = m_fd;
        m_fd = -1;
        return writeThrough(fd, text, m_throughTimeoutMs);
    }
    std::string problem;
    const std::string target = FollowLinks(m_path, problem);
    if (target.empty()) return problem;
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return "it is a directory";
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = openThrough(target, problem);
        return fd < 0 ? problem : writeThrough(fd, text, m_throughTimeoutMs);
    }
    if (exists && !(problem = replaceRefused(target, st)).empty()) return problem;
    const std::string part = partName(target);
    problem = writePart(part, text, exists ? &st : nullptr);
    if (!problem.empty()) return problem;
    if (at) at(Stage::PartOnDisk);
    errno = 0;
    if (std::rename(part.c_str(), target.c_str()) != 0) {
        problem = errorText("cannot rename the file into place");
        ::unlink(part.c_str());
        return problem;
    }
    syncDirectoryOf(target);
    if (at) at(Stage::Renamed);
    return problem;
}

std::string Destination::check(std::size_t probeBytes) {
    const NoFileSizeSignal noSignal;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    std::string problem;
    const std::string target = FollowLinks(m_path, problem);
    if (target.empty()) return problem;
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return "it is a directory";
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = openThrough(target, problem);
        if (fd < 0) return problem;
        errno = 0;
        if (::write(fd, "", 0) < 0) {   // a write of nothing: /dev/full refuses it
            problem = errorText("write error");
            ::close(fd);
            return problem;
        }
        m_fd = fd;   // held open until the write
        return "";
    }
    if (exists && !(problem = replaceRefused(target, st)).empty()) return problem;
    const std::string part = partName(target);
    problem = writePart(part, std::string(probeBytes, '\0'), nullptr);
    ::unlink(part.c_str());
    return problem;
}

#endif

std::string Write(const std::string& path, const std::string& text, int throughTimeoutMs) {
    return Destination(path, throughTimeoutMs).write(text);
}

std::string Write(const std::string& path, const std::string& text, const std::function<void(Stage)>& at) {
    return Destination(path).write(text, at);
}

}   // namespace FileOut
