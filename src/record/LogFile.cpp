#include "LogFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "FollowLinks.h"
#include "LocalTime.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace record {

namespace {

std::string errnoText(int e, const char* otherwise) { return e ? std::strerror(e) : otherwise; }

#ifdef _WIN32

int sysOpenAppend(const std::string& path, bool exclusive) {
    return ::_open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT | (exclusive ? _O_EXCL : 0),
                   _S_IREAD | _S_IWRITE);
}
long long sysWrite(int fd, const char* p, std::size_t n) { return ::_write(fd, p, static_cast<unsigned>(n)); }
int sysClose(int fd) { return ::_close(fd); }
int sysSync(int fd) { return ::_commit(fd); }
int sysTruncate(int fd, std::uint64_t size) { return ::_chsize_s(fd, static_cast<long long>(size)) == 0 ? 0 : -1; }
bool sysRename(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

#else

int sysOpenAppend(const std::string& path, bool exclusive) {
    // O_NONBLOCK: a FIFO put in the file's place after the check is no wait
    // (and the type check after the open refuses it); a regular file ignores it.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (exclusive ? O_EXCL : 0),
                  0666);
}
long long sysWrite(int fd, const char* p, std::size_t n) {
    for (;;) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}
int sysClose(int fd) { return ::close(fd); }
int sysSync(int fd) {
    const int r = ::fdatasync(fd);
    // Not every file system syncs (a FIFO, a device): that is no failure.
    return r != 0 && (errno == EINVAL || errno == EROFS) ? 0 : r;
}
int sysTruncate(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
bool sysRename(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

#endif

}   // namespace

LogFile::~LogFile() { close(); }

void LogFile::close() {
    if (m_fd >= 0) sysClose(m_fd);
    m_fd = -1;
}

LogFile::Result LogFile::fail(const std::string& why) {
    if (m_error.empty()) m_error = why;
    close();
    return Result::Failed;
}

std::string LogFile::open(const std::string& path, const LogRotation& rotation, int lineWaitMs) {
    close();
    m_error.clear();
    m_path = path;
    m_rotation = rotation;
    if (m_rotation.keep < 1) m_rotation.keep = 1;
    m_lineWaitMs = lineWaitMs;
    m_special = false;
    m_wroteLine = false;
    m_rotated = false;
    if (path.empty()) return m_error = "no file named";
#ifdef _WIN32
    m_target = path;
#else
    std::string problem;
    m_target = FollowLinks(path, problem);
    if (m_target.empty()) return m_error = problem;
#endif
    struct stat st;
    errno = 0;
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && (st.st_mode & S_IFMT) == S_IFDIR) return m_error = "it is a directory";
#ifndef _WIN32
    if (exists && !S_ISREG(st.st_mode)) {
        errno = 0;
        m_fd = ::open(m_target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0)
            return m_error = errno == ENXIO ? std::string("no program reads from it") : errnoText(errno, "cannot open it");
        m_special = true;
        m_needStart = true;
        m_size = 0;
        return std::string();
    }
#endif
    return m_error = openTarget(false);
}

// Opens the regular file at the target; after a rotation, a new one with the
// mode and owner of the last.
std::string LogFile::openTarget(bool rotated) {
    errno = 0;
    m_fd = sysOpenAppend(m_target, rotated);
    if (m_fd < 0) return errnoText(errno, "cannot open it");
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        const std::string why = errnoText(errno, "cannot open it");
        close();
        return why;
    }
#ifndef _WIN32
    if (!S_ISREG(st.st_mode)) {   // swapped for something else between the checks
        close();
        return "not a regular file";
    }
    if (rotated) {
        // The owner first: changing it may clear the set-id bits the mode then restores.
        if (::fchown(m_fd, m_uid, m_gid) != 0) errno = 0;
        if (::fchmod(m_fd, m_mode & 07777) != 0) errno = 0;
    } else {
        m_uid = st.st_uid;
        m_gid = st.st_gid;
        m_mode = st.st_mode;
    }
#endif
    m_dev = static_cast<std::uint64_t>(st.st_dev);
    m_ino = static_cast<std::uint64_t>(st.st_ino);
    m_size = rotated ? 0 : static_cast<std::uint64_t>(st.st_size);
    m_needStart = m_size == 0;
    m_wroteLine = m_size > 0;
    m_rotated = rotated;
    m_day = m_size > 0 ? LocalDay(static_cast<std::int64_t>(st.st_mtime) * 1000) : 0;
    return std::string();
}

LogFile::Result LogFile::writeRaw(const std::string& line) {
    const char* p = line.data();
    std::size_t left = line.size();
#ifndef _WIN32
    if (m_special) {
        // Bounded: the line waits at most m_lineWaitMs for room; one that has
        // not begun by then is dropped, one cut in two is a failure.
        int waitedMs = 0;
        while (left > 0) {
            errno = 0;
            const long long n = sysWrite(m_fd, p, left);
            if (n > 0) {
                p += n;
                left -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const bool hurry = m_hurry && m_hurry->load();
                if (waitedMs >= m_lineWaitMs || (hurry && left == line.size())) {
                    if (left == line.size()) return Result::Dropped;
                    return fail("the reader does not keep up");
                }
                pollfd pfd{m_fd, POLLOUT, 0};
                const int slice = 100;
                ::poll(&pfd, 1, slice);
                waitedMs += slice;
                continue;
            }
            if (n < 0 && errno == EPIPE) return fail("no program reads from it any more");
            return fail(errnoText(errno, "write error"));
        }
        return Result::Written;
    }
#endif
    const std::uint64_t before = m_size;
    while (left > 0) {
        errno = 0;
        const long long n = sysWrite(m_fd, p, left);
        if (n <= 0) {
            const int e = n == 0 ? EIO : errno;
            // Take back a part of the line the system let through.
            if (left != line.size() && sysTruncate(m_fd, before) != 0) errno = 0;
            return fail(errnoText(e, "write error"));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    m_size += line.size();
    return Result::Written;
}

LogFile::Result LogFile::writeStart(std::int64_t timeMs, bool rotated) {
    m_needStart = false;
    if (!m_startLines) return Result::Written;
    for (const std::string& line : m_startLines(timeMs, rotated))
        if (writeRaw(line) == Result::Failed) return Result::Failed;
    return Result::Written;
}

LogFile::Result LogFile::rotate(std::int64_t timeMs) {
    if (sysSync(m_fd) != 0) return fail(errnoText(errno, "write error"));
    errno = 0;
    const int fd = m_fd;
    m_fd = -1;
    if (sysClose(fd) != 0 && errno != EINTR) return fail(errnoText(errno, "write error"));
    // PATH.(keep-1) over PATH.keep, ..., PATH over PATH.1.
    for (int i = m_rotation.keep; i >= 1; --i) {
        const std::string from = i == 1 ? m_target : m_target + "." + std::to_string(i - 1);
        const std::string to = m_target + "." + std::to_string(i);
        errno = 0;
        if (!sysRename(from, to) && i == 1) return fail(errnoText(errno, "cannot rename the file"));
    }
    const std::string why = openTarget(true);
    if (!why.empty()) return fail(why);
    m_wroteLine = false;
    return writeStart(timeMs, true);
}

LogFile::Result LogFile::write(const std::string& line, std::int64_t timeMs) {
    if (m_fd < 0) return Result::Failed;
    if (!m_special && m_wroteLine) {
        const bool newDay = m_rotation.daily && m_day != 0 && LocalDay(timeMs) != m_day;
        const bool full = m_rotation.maxBytes > 0 && m_size + line.size() > m_rotation.maxBytes;
        if ((newDay || full) && rotate(timeMs) == Result::Failed) return Result::Failed;
    }
    if (m_needStart && writeStart(timeMs, m_rotated) == Result::Failed) return Result::Failed;
    const Result r = writeRaw(line);
    if (r == Result::Written) {
        m_wroteLine = true;
        m_day = LocalDay(timeMs);
    }
    return r;
}

LogFile::Result LogFile::sync() {
    if (m_fd < 0) return Result::Failed;
    if (m_special) return Result::Written;
    errno = 0;
    if (sysSync(m_fd) != 0) return fail(errnoText(errno, "write error"));
    struct stat st;
    errno = 0;
    if (::stat(m_target.c_str(), &st) != 0) return fail("the file or its folder was removed");
    if (static_cast<std::uint64_t>(st.st_dev) != m_dev || static_cast<std::uint64_t>(st.st_ino) != m_ino)
        return fail("the file was moved or replaced");
    return Result::Written;
}

}   // namespace record
