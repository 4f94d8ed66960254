#include "FileOut.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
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

std::string writeWhole(const std::string& path, const std::string& text) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return errorText("cannot create the file");
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    std::string problem = ok ? std::string() : errorText("write error");
    if (std::fclose(f) != 0 && problem.empty()) problem = errorText("write error");
    return problem;
}

std::string replaceWith(const std::string& path, const std::string& text, const std::function<void(Stage)>& at) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR) return "it is a directory";
    const std::string part = partName(path);
    std::string problem = writeWhole(part, text);
    if (problem.empty() && at) at(Stage::PartOnDisk);
    if (problem.empty() && MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        problem = "cannot rename the file into place";
    if (!problem.empty()) std::remove(part.c_str());
    else if (at) at(Stage::Renamed);
    return problem;
}

}   // namespace

std::string Write(const std::string& path, const std::string& text) { return replaceWith(path, text, {}); }

std::string Write(const std::string& path, const std::string& text, const std::function<void(Stage)>& at) {
    return replaceWith(path, text, at);
}

std::string Check(const std::string& path, std::size_t probeBytes) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR) return "it is a directory";
    const std::string part = partName(path);
    std::string problem = writeWhole(part, std::string(probeBytes, '\0'));
    std::remove(part.c_str());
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

// The path that a chain of symbolic links at path ends in (path itself when
// it is no link); "" with problem set when the chain does not end.
std::string followLinks(const std::string& path, std::string& problem) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return p;
        std::string target(buf.data(), static_cast<std::size_t>(n));
        if (target.empty()) return p;
        if (target[0] != '/') {
            const std::size_t slash = p.rfind('/');
            if (slash != std::string::npos) target = p.substr(0, slash + 1) + target;
        }
        p = target;
    }
    problem = std::strerror(ELOOP);
    return std::string();
}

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

// Writes through to a device or FIFO, which stays what it is.
std::string writeThrough(const std::string& path, const std::string& text) {
    errno = 0;
    // Not blocking on the open: a FIFO that no program reads is an error, not a wait.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENXIO ? std::string("no program reads from it") : errorText("cannot open it");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string problem = writeAll(fd, text) ? std::string() : errorText("write error");
    if (::close(fd) != 0 && problem.empty() && errno != EINTR) problem = errorText("write error");
    return problem;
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

std::string Write(const std::string& path, const std::string& text) { return Write(path, text, {}); }

std::string Write(const std::string& path, const std::string& text, const std::function<void(Stage)>& at) {
    const NoFileSizeSignal noSignal;
    std::string problem;
    const std::string target = followLinks(path, problem);
    if (target.empty()) return problem;
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return "it is a directory";
    if (exists && !S_ISREG(st.st_mode)) return writeThrough(target, text);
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

std::string Check(const std::string& path, std::size_t probeBytes) {
    const NoFileSizeSignal noSignal;
    std::string problem;
    const std::string target = followLinks(path, problem);
    if (target.empty()) return problem;
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return "it is a directory";
    if (exists && !S_ISREG(st.st_mode)) {
        errno = 0;
        return ::access(target.c_str(), W_OK) == 0 ? std::string() : errorText("not writable");
    }
    const std::string part = partName(target);
    problem = writePart(part, std::string(probeBytes, '\0'), nullptr);
    ::unlink(part.c_str());
    return problem;
}

#endif

}   // namespace FileOut
