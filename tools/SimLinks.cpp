/*
 * Creates a raw pseudo-terminal and gives its device a chosen name through a symbolic link. SimPty
 * holds both ends: bytes pass through the master, while the slave takes the terminal settings and
 * stays open. The link functions share no state, so removeLink() needs the same target string that
 * makeLink() was given. A reported failure returns false, and descriptors opened by then stay with
 * SimPty until close().
 */
#include "SimLinks.h"

#include "PtySpeed.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

bool SimPty::open(int baud) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        std::fprintf(stderr, "tq38sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
        return false;
    }
    const char* name = ptsname(m_master);
    if (!name) {
        std::fprintf(stderr, "tq38sim: ptsname failed: %s\n", std::strerror(errno));
        return false;
    }
    m_path = name;
    m_slave = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_slave < 0) {
        std::fprintf(stderr, "tq38sim: cannot open %s: %s\n", m_path.c_str(), std::strerror(errno));
        return false;
    }
    // Raw mode stops echo, line editing and newline translation, which would alter binary frames;
    // CLOCAL ignores modem control lines.
    termios t{};
    tcgetattr(m_slave, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(m_slave, TCSANOW, &t);
    setPtyLineRate(m_slave, baud);
    setNonBlocking(m_master);
    return true;
}

void SimPty::close() {
    for (int* fd : {&m_slave, &m_master}) {
        // Setting -1 makes a second close(), such as the destructor's, harmless.
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool makeLink(const std::string& link, const std::string& target) {
    struct stat st {};
    // lstat() looks at the link itself, so a dangling one is found too; stat() below follows it
    // and fails when the device is gone.
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "tq38sim: %s exists and is not a symbolic link\n", link.c_str());
            return false;
        }
        // A pseudo-terminal's device lives as long as the program holding it:
        // a link to one that still exists belongs to a running simulator (or
        // another program). Only a link left dangling is replaced.
        struct stat target {};
        if (stat(link.c_str(), &target) == 0) {
            char buf[4096];
            const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
            // readlink() adds no terminator; a failure gives an empty name.
            buf[n > 0 ? n : 0] = '\0';
            std::fprintf(stderr, "tq38sim: %s links to %s, which is in use (is another tq38sim running?); stop it "
                                 "or give another --link\n",
                         link.c_str(), buf);
            return false;
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "tq38sim: cannot create link %s: %s\n", link.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void removeLink(const std::string& link, const std::string& target) {
    char buf[4096];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n < 0) return;
    buf[n] = '\0';
    if (target == buf) unlink(link.c_str());
}
