/*
 * Presents one TCP connection as serial port number 1, with the sio_ calls and result codes of a
 * port layer. sio_open resolves the host and tries its addresses through connectTo, and the socket
 * it leaves in m_fd serves reads and writes until sio_close. Calls that need the connection pass
 * through check first, so they fail with a code before touching a closed socket. The socket is
 * non-blocking: reads return at once, and writes wait in poll.
 */
#include "TcpPortLayer.h"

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

TcpPortLayer::~TcpPortLayer() { sio_close(1); }

int TcpPortLayer::check(int port) const {
    if (port != 1) return SIO_BADPORT;
    return m_fd < 0 ? SIO_NOTOPEN : 0;
}

std::string TcpPortLayer::deviceName(int port) const {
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
        // The connect goes on in the background; the socket turns writable once it has ended, in
        // success or in failure.
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, m_connectTimeoutMs);
        if (rc == 0) {
            m_error = "no connection within " + std::to_string(m_connectTimeoutMs) + " ms";
            ::close(fd);
            return -1;
        }
        // Being writable does not mean connected, so the outcome is fetched from SO_ERROR. It is
        // put into errno so that the failure branch below reports it like an immediate error.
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

int TcpPortLayer::sio_open(int port) {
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
    // A name can resolve to several addresses; they are tried in order until one connects. Each
    // may use the full connect timeout, and after a total failure m_error describes the last
    // attempt.
    for (addrinfo* a = list; a && m_fd < 0; a = a->ai_next) m_fd = connectTo(a->ai_addr, a->ai_addrlen, a->ai_family);
    ::freeaddrinfo(list);
    if (m_fd < 0) return SIO_NODEVICE;
    m_error.clear();
    return 0;
}

int TcpPortLayer::sio_close(int port) {
    if (port == 1 && m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    return 0;
}

int TcpPortLayer::sio_ioctl(int port, int baudCode, int) {
    if (const int rc = check(port)) return rc;
    // The rate is only remembered for sio_getbaud; nothing is sent to the server about it.
    m_baud = SioBaudRateOfCode(baudCode);
    return m_baud > 0 ? 0 : SIO_BADPARM;
}

int TcpPortLayer::sio_getbaud(int port) { return check(port) ? check(port) : m_baud; }

int TcpPortLayer::sio_GetWriteTimeouts(int port, int& totalMs) {
    // Filled in before the port check, so the caller gets the value even when the result is an
    // error code.
    totalMs = m_writeTimeoutMs;
    return check(port);
}

int TcpPortLayer::sio_SetWriteTimeouts(int port, int totalMs) {
    if (const int rc = check(port)) return rc;
    m_writeTimeoutMs = totalMs;
    return 0;
}

int TcpPortLayer::sio_write(int port, const std::uint8_t* data, int len) {
    if (const int rc = check(port)) return rc;
    int sent = 0;
    while (sent < len) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return instead of a SIGPIPE, which would by default end
        // the process.
        const ssize_t n = ::send(m_fd, data + sent, static_cast<std::size_t>(len - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, m_writeTimeoutMs) > 0) continue;
            // Bytes already handed over are reported as a short count, such as 5 of 8; SIO_TIMEOUT
            // means that none went out.
            return sent > 0 ? sent : SIO_TIMEOUT;
        }
        if (n < 0 && errno == EINTR) continue;
        return SIO_HANGUP;
    }
    return sent;
}

int TcpPortLayer::sio_read(int port, std::uint8_t* buf, int capacity) {
    if (const int rc = check(port)) return rc;
    // Zero must be answered here: recv with no room also returns 0, which would be taken below for
    // a closed connection.
    if (capacity <= 0) return capacity == 0 ? 0 : SIO_BADPARM;
    const ssize_t n = ::recv(m_fd, buf, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    // Nothing has arrived yet; the caller sees 0 bytes and can ask again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return SIO_HANGUP;   // closed by the server (n == 0) or reset
}
