/*
 * Carries port 1 over a single TCP socket. m_socket and m_open together give three states: no
 * connection, connected ahead but not open, and open. connectAhead leads to the second, doOpen to
 * the third from either, and doClose back to the first. Reads, writes and settings go through
 * check, which wants the third.
 */
#include "TcpPortLayer.h"

#include "Socket.h"

TcpPortLayer::TcpPortLayer(std::string host, int tcpPort, int connectTimeoutMs)
    : m_host(std::move(host)), m_tcpPort(tcpPort), m_connectTimeoutMs(connectTimeoutMs) {}

// Also ends a connection made ahead that no open ever took; doClose refuses that state with
// SIO_NOTOPEN.
TcpPortLayer::~TcpPortLayer() { sock::Close(m_socket); }

int TcpPortLayer::check(int port) const {
    if (port != 1) return SIO_BADPORT;
    return m_open ? 0 : SIO_NOTOPEN;
}

int TcpPortLayer::connectAhead() {
    if (m_socket != sock::kNone) return SIO_BUSY;
    if (const int rc = sock::Connect(m_host, m_tcpPort, m_connectTimeoutMs, m_socket, m_error)) return rc;
    m_error.clear();
    return SIO_OK;
}

std::string TcpPortLayer::doDeviceName(int port) const {
    return port == 1 ? "tcp://" + m_host + ":" + std::to_string(m_tcpPort) : std::string();
}

int TcpPortLayer::doOpen(int port) {
    if (port != 1) return SIO_BADPORT;
    if (m_open) return SIO_BUSY;
    if (m_socket == sock::kNone) {   // not connected ahead: connect now
        if (const int rc = sock::Connect(m_host, m_tcpPort, m_connectTimeoutMs, m_socket, m_error)) return rc;
        m_error.clear();
    }
    m_open = true;
    return 0;
}

int TcpPortLayer::doClose(int port) {
    if (const int rc = check(port)) return rc;
    sock::Close(m_socket);
    m_socket = sock::kNone;
    m_open = false;
    return 0;
}

int TcpPortLayer::doIoctl(int port, int, int) { return check(port); }

int TcpPortLayer::doGetbaud(int port, int rate) {
    const int rc = check(port);
    return rc ? rc : rate;
}

// Leaves totalMs as the caller set it.
int TcpPortLayer::doGetWriteTimeouts(int port, int&) { return check(port); }

int TcpPortLayer::doSetWriteTimeouts(int port, int) { return check(port); }

int TcpPortLayer::doWrite(int port, const std::uint8_t* data, int len) {
    if (const int rc = check(port)) return rc;
    bool gone = false;   // a closed connection shows again on every later call
    return sock::Send(m_socket, data, len, writeTimeoutMs(port), gone);
}

int TcpPortLayer::doRead(int port, std::uint8_t* buf, int capacity) {
    if (const int rc = check(port)) return rc;
    // A receive of 0 bytes can return 0, the same value as a close by the peer, so an empty buffer
    // is answered here.
    if (capacity == 0) return 0;
    return sock::Receive(m_socket, buf, capacity);
}
