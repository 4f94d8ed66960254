#pragma once
// tq38sim in real time: the test's side of its line (a pseudo-terminal or a
// TCP connection) and what the tests read of the running process.
#include "FrameCodec.h"
#include "PtySpeed.h"
#include "SimProcess.h"
#include "SimTcp.h"

#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

inline QString hex(const ByteArray& b) { return QString::fromStdString(FrameCodec::GetHEXString(b)); }
inline ByteArray frame(const char* text) { return FrameCodec::GetFrameForHexString(text); }
inline QString rep(const char* payload) { return hex(frame(payload)); }

inline qint64 msSince(const QElapsedTimer& t) { return t.elapsed(); }

// A client of the simulated line: the test's side of the pseudo-terminal.
class Port {
public:
    ~Port() { close(); }
    bool open(const QString& path) {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return m_fd >= 0;
    }
    // A raw TCP connection to "tcp://127.0.0.1:PORT".
    bool connect(const QString& url) {
        const QString prefix = "tcp://127.0.0.1:";
        if (!url.startsWith(prefix)) return false;
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<quint16>(url.mid(prefix.size()).toUInt()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // True when the far end closed the connection within the deadline.
    bool closedByPeer(int deadlineMs) {
        pollfd p{m_fd, POLLIN, 0};
        std::uint8_t b = 0;
        return poll(&p, 1, deadlineMs) == 1 && ::read(m_fd, &b, 1) == 0;
    }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    // Standard rates through termios, others as numeric rates.
    bool setRate(int rate) {
        termios t{};
        if (tcgetattr(m_fd, &t) != 0) return false;
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        speed_t s = 0;
        switch (rate) {
        case 300: s = B300; break;
        case 1200: s = B1200; break;
        case 9600: s = B9600; break;
        case 19200: s = B19200; break;
        case 57600: s = B57600; break;
        case 115200: s = B115200; break;
        default: break;
        }
        if (s) {
            cfsetispeed(&t, s);
            cfsetospeed(&t, s);
            return tcsetattr(m_fd, TCSANOW, &t) == 0;
        }
        return tcsetattr(m_fd, TCSANOW, &t) == 0 && setPtyLineRate(m_fd, rate);
    }
    bool send(const ByteArray& bytes) {
        return ::write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until n bytes have come or the deadline has passed.
    ByteArray receive(std::size_t n, int deadlineMs) {
        ByteArray out;
        QElapsedTimer t;
        t.start();
        while (out.size() < n) {
            const qint64 left = deadlineMs - t.elapsed();
            if (left <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            std::uint8_t buf[256];
            const ssize_t got = ::read(m_fd, buf, sizeof buf);
            if (got > 0) out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    ByteArray transact(const char* request, std::size_t replyLen, int deadlineMs = 5000) {
        if (!send(frame(request))) return {};
        return receive(replyLen, deadlineMs);
    }

private:
    int m_fd = -1;
};

// Station 0 on a bus: the answers overlap; neither the first seven bytes
// (an answer's length) nor everything that came pass the CRC.
inline bool overlapping(Port& port) {
    ByteArray got = port.transact("00 03 00 01 00 01", 7);
    const ByteArray tail = port.receive(64, 300);   // a byte the stagger adds, if any
    got.insert(got.end(), tail.begin(), tail.end());
    qInfo("station 0 answered by all: %s", qPrintable(hex(got)));
    return got.size() >= 7 && !FrameCodec::CheckCRC(got, 7) &&
           !FrameCodec::CheckCRC(got, static_cast<std::int16_t>(got.size()));
}

// The fields of /proc/PID/stat from field 3 (the state) on; empty when the
// process is gone.
inline QList<QByteArray> procStat(qint64 pid) {
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray s = f.readAll();
    return s.mid(s.lastIndexOf(')') + 2).split(' ');
}
