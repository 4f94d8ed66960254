// A TCP connection on POSIX sockets.
#include "Socket.h"

#include "serial_unix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sock {

namespace {

// One non-blocking connect, waited for at most timeoutMs; -1 with the reason in error.
int connectTo(const addrinfo& a, int timeoutMs, std::string& error) {
    const int fd = ::socket(a.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // A non-blocking connect usually returns -1 with EINPROGRESS and is waited for below; an
    // immediate success or failure skips the wait.
    int rc = ::connect(fd, a.ai_addr, a.ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, timeoutMs);
        if (rc == 0) {
            error = "no connection within " + std::to_string(timeoutMs) + " ms";
            ::close(fd);
            return -1;
        }
        // A socket turns writable when its connect fails too, so SO_ERROR tells the outcome. It
        // goes into errno so that the branch below words late and immediate failures alike.
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        errno = soError;
        rc = soError == 0 ? 0 : -1;
    }
    if (rc != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    const int one = 1;   // a request is one small write: send it at once
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}   // namespace

// The time limit holds for each address, not for the call: three silent addresses at 3000 ms take
// about 9 seconds, plus the name lookup.
int Connect(const std::string& host, int port, int timeoutMs, Handle& out, std::string& error) {
    out = kNone;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    // getaddrinfo returns its own codes, which gai_strerror words, not strerror. The zeroed hints
    // leave the family open, so IPv4 and IPv6 addresses both come back.
    if (const int g = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); g != 0) {
        error = std::string("unknown host (") + ::gai_strerror(g) + ")";
        return SIO_NODEVICE;
    }
    int fd = -1;
    // Each failure overwrites error, so the last address tried gives the reason. After a success
    // it may still hold an earlier address's failure, which the caller has to clear.
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) fd = connectTo(*a, timeoutMs, error);
    ::freeaddrinfo(list);
    if (fd < 0) return SIO_NODEVICE;
    out = fd;
    return SIO_OK;
}

// capacity must be above 0: recv with no room returns 0, which would read as a hangup.
int Receive(Handle s, std::uint8_t* buf, int capacity) {
    const ssize_t n = ::recv(static_cast<int>(s), buf, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return SIO_HANGUP;   // closed by the peer
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return SioErrorOf(errno);
}

int Send(Handle s, const std::uint8_t* data, int len, int timeoutMs, bool& hungUp) {
    FdWriteSteps steps(static_cast<int>(s), true);
    return writeWithinTimeout(steps, data, len, timeoutMs, hungUp);
}

void Close(Handle s) {
    // The handle is passed by value, so the caller must reset its own copy to kNone or risk
    // closing a reused descriptor.
    if (s != kNone) ::close(static_cast<int>(s));
}

int SioErrorOf(int err) { return sioErrorFromErrno(err, false); }

}   // namespace sock
