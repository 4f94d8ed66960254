// SimTcp on Winsock 2: the same listener and client as on POSIX
// (SimTcp_unix.cpp); socket handles are kept as ints (they fit: Windows
// keeps handles in 32 bits).
#include "SimTcp.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

// A descriptor of -1 becomes INVALID_SOCKET, so a call on a socket not yet opened fails instead of
// reaching another one.
SOCKET sock(int fd) { return static_cast<SOCKET>(fd); }

void nonBlocking(SOCKET s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

// Winsock's codes in the words of the C library, as the POSIX side logs them.
std::string reasonOf(int err) {
    // Codes not listed keep their number, so 10060 is logged as "Winsock error 10060".
    switch (err) {
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEACCES: return "Permission denied";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAECONNABORTED: return "Software caused connection abort";
    case WSAEMFILE: return "Too many open files";
    case WSAENOBUFS: return "No buffer space available";
    case WSANOTINITIALISED: return "Winsock is not started";
    default: return "Winsock error " + std::to_string(err);
    }
}

std::string peerName(const sockaddr_in& a) {
    char host[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

}   // namespace

SimTcp::~SimTcp() {
    closeClient();
    if (m_listen >= 0) ::closesocket(sock(m_listen));
}

bool SimTcp::listen(int port) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        m_error = "socket: " + reasonOf(::WSAGetLastError());
        return false;
    }
    // Stored before bind, so that when bind or listen fails the destructor still closes the
    // socket.
    m_listen = static_cast<int>(s);
    // Windows' SO_REUSEADDR would let a second listener take the port; its
    // default already lets a port in TIME_WAIT be listened on again.
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) {
        m_error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + reasonOf(::WSAGetLastError());
        return false;
    }
    // Reads the address back because port 0 lets the system choose: a is then overwritten with the
    // real port, which port() reports.
    int len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    nonBlocking(s);
    return true;
}

std::string SimTcp::accept(std::int64_t now) {
    sockaddr_in a{};
    int len = sizeof a;
    const SOCKET fd = ::accept(sock(m_listen), reinterpret_cast<sockaddr*>(&a), &len);
    // No connection waiting and a failed accept look the same to the caller: an empty string and
    // the current client untouched.
    if (fd == INVALID_SOCKET) return {};
    std::string replaced;
    if (m_client >= 0) {
        // Nanoseconds to whole milliseconds: 2,500,000,000 ns of silence gives 2500, past the
        // limit of 1000, so the old client is closed. Only received bytes count; writing to a
        // client does not keep it active.
        const std::int64_t idleMs = (now - m_clientHeard) / 1000000;
        if (idleMs < kIdleReplaceMs) {
            ::closesocket(fd);
            return "TCP refused " + peerName(a) + ": client " + m_clientName + " is connected and active";
        }
        // Built while m_clientName still holds the old client; the name is overwritten further
        // down.
        replaced = "TCP client " + m_clientName + " closed: idle for " + std::to_string(idleMs) + " ms, replaced; ";
        closeClient();
    }
    // Winsock's accept takes no flags for this, so the mode is set in a separate call; a blocking
    // client socket would stall the caller in read().
    nonBlocking(fd);
    const BOOL on = TRUE;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    m_client = static_cast<int>(fd);
    ++m_clientsTaken;
    m_clientName = peerName(a);
    m_clientHeard = now;
    return replaced + "TCP client " + m_clientName + " connected";
}

void SimTcp::closeClient() {
    if (m_client >= 0) ::closesocket(sock(m_client));
    // Makes a second call harmless and turns read() and write() into no-ops until accept() takes
    // the next client.
    m_client = -1;
}

std::size_t SimTcp::read(std::uint8_t* buf, std::size_t size, std::string& closed, std::int64_t now) {
    if (m_client < 0) return 0;
    const int n = ::recv(sock(m_client), reinterpret_cast<char*>(buf), static_cast<int>(size), 0);
    if (n > 0) {
        m_clientHeard = now;
        return static_cast<std::size_t>(n);
    }
    // The code is fetched right after recv, before another Winsock call can replace it. With n ==
    // 0 there is no error to ask for: the client ended the connection in order.
    const int err = n < 0 ? ::WSAGetLastError() : 0;
    if (n < 0 && (err == WSAEWOULDBLOCK || err == WSAEINTR)) return 0;
    closed = n == 0 ? "TCP client closed the connection" : "TCP client lost: " + reasonOf(err);
    closeClient();
    return 0;
}

bool SimTcp::write(const std::uint8_t* data, std::size_t n, std::string& closed) {
    if (m_client < 0) return false;
    // No flag against SIGPIPE is needed, as Windows does not raise that signal for sockets.
    const int w = ::send(sock(m_client), reinterpret_cast<const char*>(data), static_cast<int>(n), 0);
    // A partial send counts as success too: if the socket takes 5 of 8 bytes, the last 3 are
    // dropped, not kept for later.
    if (w >= 0) return true;
    const int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAEINTR) return true;
    closed = "TCP client lost: " + reasonOf(err);
    closeClient();
    return false;
}
