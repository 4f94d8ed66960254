#pragma once
// A pseudo-terminal pair for real-time tests (POSIX only): the test holds the
// master, the program under test opens the slave (by path, often through a
// symlink in a temp dir). Left alone, it is a port that never answers.
#include "PortLayer.h"
#include "TestUtil.h"
#include "serial_unix_rate.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

class TestPty {
public:
    TestPty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            closeMaster();
            return;
        }
        const char* name = ::ptsname(master);
        if (!name) {
            closeMaster();
            return;
        }
        slave = name;
        // Raw from the start, so bytes written before the layer opens the
        // slave are neither echoed nor held for a line end.
        termios tio{};
        if (::tcgetattr(master, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(master, TCSANOW, &tio);
        }
    }
    ~TestPty() { closeMaster(); }
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;

    bool ok() const { return master >= 0 && !slave.empty(); }
    // The slave's path.
    QString device() const { return QString::fromStdString(slave); }

    void closeMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }

    // Writes all bytes to the master (the far end of the line).
    bool send(const QByteArray& bytes) {
        return writeAll(master, reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                        static_cast<std::size_t>(bytes.size()));
    }
    bool send(const ByteArray& bytes) { return writeAll(master, bytes.data(), bytes.size()); }

    // Reads from the master until `want` bytes have come or deadlineMs passed.
    QByteArray receive(int want, int deadlineMs = 5000) {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        char buf[4096];
        while (out.size() < want && t.elapsed() < deadlineMs) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) out.append(buf, n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        }
        return out;
    }

    // Reads and drops whatever is waiting on the master; the number of bytes.
    int drain() {
        char buf[256];
        int total = 0;
        ssize_t n;
        while (master >= 0 && (n = ::read(master, buf, sizeof buf)) > 0) total += int(n);
        return total;
    }

    // The slave's termios and rates, read through the master.
    bool attrs(termios& tio) const { return ::tcgetattr(master, &tio) == 0; }
    bool rates(int& in, int& out) const { return tq38ReadLineRates(master, in, out) == 0; }

    int master = -1;
    std::string slave;
};

// Reads through a port layer until `want` bytes have come or deadlineMs passed.
inline QByteArray readUntil(PortLayer& io, int port, int want, int deadlineMs = 5000) {
    QByteArray out;
    std::uint8_t buf[1024];
    QElapsedTimer t;
    t.start();
    while (out.size() < want && t.elapsed() < deadlineMs) {
        const int n = io.sio_read(port, buf, sizeof buf);
        if (n > 0) out.append(reinterpret_cast<const char*>(buf), n);
        else QTest::qWait(5);
    }
    return out;
}
