#pragma once
// The far end of a TCP port for real-time tests (POSIX only): a listener on
// 127.0.0.1 at a free port; the connection the layer under test makes is
// accepted when the test first talks through it.
#include <QByteArray>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

class LoopbackPeer {
public:
    LoopbackPeer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listener, 4) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            closeAll();
            return;
        }
        m_port = ntohs(a.sin_port);
    }
    ~LoopbackPeer() { closeAll(); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    bool ok() const { return m_listener >= 0; }
    int port() const { return m_port; }

    // The accepted connection, waiting for it at most deadlineMs; -1 when none came.
    int connection(int deadlineMs = 5000) {
        if (m_conn >= 0 || m_gone) return m_conn;
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, deadlineMs) <= 0) return -1;
        m_conn = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_conn;
    }

    bool send(const QByteArray& bytes) {
        const int fd = connection();
        qsizetype done = 0;
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n =
                ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR) return false;
            if (n > 0) done += n;
        }
        return fd >= 0;
    }

    // Reads until `want` bytes have come or deadlineMs passed.
    QByteArray receive(int want, int deadlineMs = 5000) {
        QByteArray out;
        const int fd = connection(deadlineMs);
        QElapsedTimer t;
        t.start();
        char buf[4096];
        while (fd >= 0 && out.size() < want && t.elapsed() < deadlineMs) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) out.append(buf, n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
        }
        return out;
    }

    // Ends the connection: an orderly close, or a reset (SO_LINGER 0).
    void hangUp(bool reset) {
        if (connection() < 0) return;
        if (reset) {
            linger l{1, 0};
            ::setsockopt(m_conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(m_conn);
        m_conn = -1;
        m_gone = true;
    }

private:
    void closeAll() {
        if (m_conn >= 0) ::close(m_conn);
        if (m_listener >= 0) ::close(m_listener);
        m_conn = m_listener = -1;
    }

    int m_listener = -1;
    int m_conn = -1;
    int m_port = 0;
    bool m_gone = false;   // the connection was ended: none is accepted again
};
