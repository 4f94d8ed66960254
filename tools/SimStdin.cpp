#include "SimStdin.h"

#include "SimIo.h"
#include "SimLog.h"

#include <cerrno>
#include <csignal>

#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// fd is a socket that a thread reading standard input fills (SimSystem_win.cpp):
// never a terminal of the loop's own, and never in the background.
SimStdin::SimStdin(SimIo& io, SimLog& log, int fd) : m_io(io), m_log(log), m_fd(fd) {}

int SimStdin::pollFd(std::int64_t) { return m_open && m_fd >= 0 ? m_fd : -1; }
#else
SimStdin::SimStdin(SimIo& io, SimLog& log, int fd) : m_io(io), m_log(log), m_fd(fd), m_terminal(isatty(fd) == 1) { std::signal(SIGTTIN, SIG_IGN); }

int SimStdin::pollFd(std::int64_t now) {
    // One ioctl: cheap enough to ask before every wait.
    m_away = m_open && m_terminal && (now < m_pausedUntil || tcgetpgrp(m_fd) != getpgrp());
    return m_open && !m_away ? m_fd : -1;
}
#endif

SimStdin::Read SimStdin::read(const std::function<bool(const std::string&)>& onLine, std::int64_t now) {
    // stdin stays blocking (its flags are shared with the shell): this is called when poll() says a read
    // returns at once. It asks for no more than is there: a terminal left raw with a minimum count and
    // an inter-byte timer would otherwise hold the read, and the line's answers with it, until the
    // rest of a command is typed.
    char buf[1024];
    int ready = 0;
#ifdef _WIN32
    const bool known = false;   // a non-blocking socket: a read takes what is there
#else
    const bool known = ::ioctl(m_fd, FIONREAD, &ready) == 0 && ready > 0;
#endif
    const std::size_t want = known && static_cast<std::size_t>(ready) < sizeof buf ? static_cast<std::size_t>(ready)
                                                                                   : sizeof buf;
    const ssize_t n = m_io.read(m_fd, buf, want);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Read::Lines;
    if (n < 0 && errno == EIO && m_terminal) {
        // Sent to the background between the check and the read, or the terminal is gone.
        m_pausedUntil = now + static_cast<std::int64_t>(kRecheckMs) * 1000000;
        return Read::Lines;
    }
    if (n <= 0) {
        m_open = false;
        return Read::End;
    }
    m_buf.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = m_buf.find('\n')) != std::string::npos) {
        std::string line = m_buf.substr(0, nl);
        m_buf.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!onLine(line)) return Read::Quit;
    }
    if (m_buf.size() > 4096) {
        m_log.log("error: input line too long, discarded", true);
        m_buf.clear();
    }
    return Read::Lines;
}
