/*
 * Carries raw bytes between the simulator and one TCP client on POSIX sockets. listen() must
 * succeed first; after that accept(), read() and write() return at once, so a caller can poll them
 * from one loop. The three share m_client, where -1 means no client, and the time in
 * m_clientHeard, which accept() and read() set and accept() checks to decide whether a newcomer
 * gets the line.
 */
#include "SimTcp.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void nonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string peerName(const sockaddr_in& a) {
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

}   // namespace

SimTcp::~SimTcp() {
    closeClient();
    if (m_listen >= 0) ::close(m_listen);
}

bool SimTcp::listen(int port) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        m_error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    // Without this, bind would fail after a restart while old connections on the port are still in
    // TIME_WAIT.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0) {
        m_error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof a;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    nonBlocking(m_listen);
    return true;
}

std::string SimTcp::accept(std::int64_t now) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int fd = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return {};
    std::string replaced;
    if (m_client >= 0) {
        // Whole milliseconds, rounded down: 999,999,999 ns gives 999 and the newcomer is refused,
        // 1,000,000,000 ns gives 1000 and it takes over.
        const std::int64_t idleMs = (now - m_clientHeard) / 1000000;
        if (idleMs < kIdleReplaceMs) {
            ::close(fd);
            return "TCP refused " + peerName(a) + ": client " + m_clientName + " is connected and active";
        }
        replaced = "TCP client " + m_clientName + " closed: idle for " + std::to_string(idleMs) + " ms, replaced; ";
        closeClient();
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);   // bytes leave as the line delivers them
    m_client = fd;
    // A descriptor number can come back after a close, so this count tells clients apart where
    // clientFd() may not.
    ++m_clientsTaken;
    m_clientName = peerName(a);
    m_clientHeard = now;
    return replaced + "TCP client " + m_clientName + " connected";
}

void SimTcp::closeClient() {
    if (m_client >= 0) ::close(m_client);
    m_client = -1;
}

std::size_t SimTcp::read(std::uint8_t* buf, std::size_t size, std::string& closed, std::int64_t now) {
    if (m_client < 0) return 0;
    // size must be above 0: a recv of no bytes returns 0, which is taken below as the client's
    // end.
    const ssize_t n = ::recv(m_client, buf, size, 0);
    if (n > 0) {
        m_clientHeard = now;
        return static_cast<std::size_t>(n);
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    // The text is built before closeClient(), whose close may change errno.
    closed = n == 0 ? "TCP client closed the connection" : std::string("TCP client lost: ") + std::strerror(errno);
    closeClient();
    return 0;
}

bool SimTcp::write(const std::uint8_t* data, std::size_t n, std::string& closed) {
    if (m_client < 0) return false;
    // MSG_NOSIGNAL makes a vanished client show up as an EPIPE error here instead of a SIGPIPE
    // that could end the process.
    const ssize_t w = ::send(m_client, data, n, MSG_NOSIGNAL);
    if (w >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    closed = std::string("TCP client lost: ") + std::strerror(errno);
    closeClient();
    return false;
}
