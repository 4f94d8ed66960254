#pragma once
// The far end of a port for test_portlayer_win.exe, on Winsock: a TCP
// connection (to the listener of a TCP port under test, or to the Linux-side
// peer of a COM port, tests/wine/pty_peer.py) and a listener on 127.0.0.1 at
// a free port. Winsock must have been started (WSAStartup).
#include "ByteArray.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

class WinConnection {
public:
    WinConnection() = default;
    explicit WinConnection(SOCKET s) : m_s(s) {}
    ~WinConnection() { close(false); }
    WinConnection(WinConnection&& o) noexcept : m_s(o.m_s) { o.m_s = INVALID_SOCKET; }
    WinConnection& operator=(WinConnection&& o) noexcept {
        if (this != &o) {
            close(false);
            m_s = o.m_s;
            o.m_s = INVALID_SOCKET;
        }
        return *this;
    }
    WinConnection(const WinConnection&) = delete;
    WinConnection& operator=(const WinConnection&) = delete;

    // A connection to 127.0.0.1:port; not valid() when none was made.
    static WinConnection toLocal(int port) {
        WinConnection c(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<u_short>(port));
        if (c.valid() && ::connect(c.m_s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) c.close(false);
        return c;
    }

    bool valid() const { return m_s != INVALID_SOCKET; }

    bool send(const ByteArray& bytes) {
        std::size_t done = 0;
        while (valid() && done < bytes.size()) {
            const int n = ::send(m_s, reinterpret_cast<const char*>(bytes.data() + done),
                                 static_cast<int>(bytes.size() - done), 0);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return valid();
    }

    // Reads until `want` bytes have come, the connection ended or deadlineMs passed.
    ByteArray receive(std::size_t want, int deadlineMs = 5000) {
        ByteArray out;
        const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(deadlineMs);
        char buf[4096];
        while (valid() && out.size() < want && ::GetTickCount64() < end) {
            if (!readable(20)) continue;
            const int n =
                ::recv(m_s, buf, static_cast<int>(want - out.size() < sizeof buf ? want - out.size() : sizeof buf), 0);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    // One line, without its '\n'; "" when none came within deadlineMs.
    std::string readLine(int deadlineMs) {
        std::string line;
        for (;;) {
            const ByteArray b = receive(1, deadlineMs);
            if (b.empty()) return std::string();
            if (b[0] == '\n') return line;
            line += static_cast<char>(b[0]);
        }
    }

    // Ends the connection: an orderly close, or a reset (SO_LINGER 0).
    void close(bool reset) {
        if (!valid()) return;
        if (reset) {
            linger l{1, 0};
            ::setsockopt(m_s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        }
        ::closesocket(m_s);
        m_s = INVALID_SOCKET;
    }

private:
    bool readable(long ms) {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(m_s, &r);
        timeval tv{0, ms * 1000};
        return ::select(0, &r, nullptr, nullptr, &tv) == 1;
    }

    SOCKET m_s = INVALID_SOCKET;
};

// A listener on 127.0.0.1 at a free port.
class WinListener {
public:
    WinListener() {
        m_s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        if (m_s == INVALID_SOCKET || ::bind(m_s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_s, 4) != 0 || ::getsockname(m_s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close();
            return;
        }
        m_port = ntohs(a.sin_port);
    }
    ~WinListener() { close(); }
    WinListener(const WinListener&) = delete;
    WinListener& operator=(const WinListener&) = delete;

    bool valid() const { return m_s != INVALID_SOCKET; }
    int port() const { return m_port; }

    // The next connection, waiting for it at most deadlineMs.
    WinConnection accept(int deadlineMs = 5000) {
        if (!valid()) return WinConnection();
        fd_set r;
        FD_ZERO(&r);
        FD_SET(m_s, &r);
        timeval tv{deadlineMs / 1000, (deadlineMs % 1000) * 1000};
        if (::select(0, &r, nullptr, nullptr, &tv) != 1) return WinConnection();
        return WinConnection(::accept(m_s, nullptr, nullptr));
    }

    void close() {
        if (m_s != INVALID_SOCKET) ::closesocket(m_s);
        m_s = INVALID_SOCKET;
    }

private:
    SOCKET m_s = INVALID_SOCKET;
    int m_port = 0;
};
