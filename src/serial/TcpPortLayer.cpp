#include "TcpPortLayer.h"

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

TcpPortLayer::TcpPortLayer(std::string host, int tcpPort, int connectTimeoutMs)
    : m_host(std::move(host)), m_tcpPort(tcpPort), m_connectTimeoutMs(connectTimeoutMs) {}

TcpPortLayer::~TcpPortLayer() { doClose(1); }

int TcpPortLayer::check(int port) const {
    if (port != 1) return SIO_BADPORT;
    return m_fd < 0 ? SIO_NOTOPEN : 0;
}

std::string TcpPortLayer::doDeviceName(int port) const {
    return port == 1 ? "tcp://" + m_host + ":" + std::to_string(m_tcpPort) : std::string();
}

// One non-blocking connect, waited for at most the connect timeout.
int TcpPortLayer::connectTo(const void* addr, unsigned addrLen, int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_error = std::strerror(errno);
        return -1;
    }
    int rc = ::connect(fd, static_cast<const sockaddr*>(addr), static_cast<socklen_t>(addrLen));
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, m_connectTimeoutMs);
        if (rc == 0) {
            m_error = "no connection within " + std::to_string(m_connectTimeoutMs) + " ms";
            ::close(fd);
            return -1;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        errno = soError;
        rc = soError == 0 ? 0 : -1;
    }
    if (rc != 0) {
        m_error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    const int one = 1;   // a request is one small write: send it at once
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int TcpPortLayer::doOpen(int port) {
    if (port != 1) return SIO_BADPORT;
    if (m_fd >= 0) return SIO_BUSY;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(m_tcpPort);
    if (const int g = ::getaddrinfo(m_host.c_str(), service.c_str(), &hints, &list); g != 0) {
        m_error = std::string("unknown host (") + ::gai_strerror(g) + ")";
        return SIO_NODEVICE;
    }
    for (addrinfo* a = list; a && m_fd < 0; a = a->ai_next) m_fd = connectTo(a->ai_addr, a->ai_addrlen, a->ai_family);
    ::freeaddrinfo(list);
    if (m_fd < 0) return SIO_NODEVICE;
    m_error.clear();
    m_baud = 0;   // no rate set on this connection yet
    return 0;
}

int TcpPortLayer::doClose(int port) {
    if (const int rc = check(port)) return rc;
    ::close(m_fd);
    m_fd = -1;
    return 0;
}

int TcpPortLayer::doIoctl(int port, int baudCode, int) {
    if (const int rc = check(port)) return rc;
    m_baud = SioBaudRateOfCode(baudCode);
    return 0;
}

int TcpPortLayer::doGetbaud(int port) {
    const int rc = check(port);
    return rc ? rc : m_baud;
}

int TcpPortLayer::doGetWriteTimeouts(int port, int&) { return check(port); }

int TcpPortLayer::doSetWriteTimeouts(int port, int) { return check(port); }

int TcpPortLayer::doWrite(int port, const std::uint8_t* data, int len) {
    if (const int rc = check(port)) return rc;
    FdWriteSteps steps(m_fd, true);
    bool gone = false;   // a closed connection shows again on every later call
    return writeWithinTimeout(steps, data, len, writeTimeoutMs(port), gone);
}

int TcpPortLayer::doRead(int port, std::uint8_t* buf, int capacity) {
    if (const int rc = check(port)) return rc;
    if (capacity == 0) return 0;
    const ssize_t n = ::recv(m_fd, buf, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return SIO_HANGUP;   // closed by the server
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return sioErrorFromErrno(errno, false);
}
