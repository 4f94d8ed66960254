// The POSIX port layer in real time: a write into a full line gives up within
// its timeout, and a device that goes away while open neither blocks nor spins.
#include "PortLayer.h"
#include "PortTable.h"
#include "serial_unix.h"
#include "Pty.h"
#include "StalledWrite.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

class TestPortLayerUnixTiming : public QObject {
    Q_OBJECT
private slots:
    void writeGivesUpWithinTimeout_data() {
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("0 ms") << 0;
        QTest::newRow("100 ms") << 100;
        QTest::newRow("512 ms") << 512;
        QTest::newRow("1707 ms") << 1707;
    }
    void writeGivesUpWithinTimeout() {
        QFETCH(int, timeoutMs);
        TestPty pty;   // the master never reads: the line fills up
        QVERIFY(pty.ok());
        PosixPortLayer io(PortTable({pty.slave}));
        QCOMPARE(io.sio_open(1), int(SIO_OK));
        QCOMPARE(io.sio_ioctl(1, 12, kSioMode8N1), int(SIO_OK));
        QCOMPARE(io.sio_SetWriteTimeouts(1, timeoutMs), int(SIO_OK));
        checkWritesGiveUp(io, 1, timeoutMs, 4 << 20);
        if (QTest::currentTestFailed()) return;
        // Closing with output stuck does not wait on the line.
        QElapsedTimer t;
        t.start();
        QCOMPARE(io.sio_close(1), int(SIO_OK));
        qInfo("close with a full line took %lld ms", t.elapsed());
        QVERIFY(t.elapsed() < 2000);
    }

    void writeFinishesWhenTheLineDrains() {
        TestPty pty;
        QVERIFY(pty.ok());
        PosixPortLayer io(PortTable({pty.slave}));
        QCOMPARE(io.sio_open(1), int(SIO_OK));
        QCOMPARE(io.sio_SetWriteTimeouts(1, 5000), int(SIO_OK));
        // More than a pty buffer holds; the far end reads as it comes.
        const int len = 256 * 1024;
        std::vector<std::uint8_t> data(len);
        for (int i = 0; i < len; ++i) data[i] = std::uint8_t(i * 7);
        QByteArray got;
        // Drain from a second thread of control: a child process reading the master.
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            char buf[4096];
            long total = 0;
            while (total < len) {
                pollfd p{pty.master, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0) ::_exit(1);
                const ssize_t n = ::read(pty.master, buf, sizeof buf);
                if (n <= 0 && errno != EAGAIN) ::_exit(2);
                if (n > 0) total += n;
            }
            ::_exit(0);
        }
        QElapsedTimer t;
        t.start();
        const int r = io.sio_write(1, data.data(), len);
        qInfo("256 KiB through a draining pty in %lld ms", t.elapsed());
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QCOMPARE(r, len);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void hangUpAndReopen() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string link = dir.filePath("com1").toStdString();
        auto pty = std::make_unique<TestPty>();
        QVERIFY(pty->ok());
        QVERIFY(::symlink(pty->slave.c_str(), link.c_str()) == 0);
        PosixPortLayer io(PortTable({link}));
        QCOMPARE(io.sio_open(1), int(SIO_OK));
        QCOMPARE(io.sio_ioctl(1, 12, kSioMode8N1), int(SIO_OK));
        QVERIFY(pty->send("ab"));
        QCOMPARE(readUntil(io, 1, 2), QByteArray("ab"));

        // The device goes away while the port is open.
        pty->closeMaster();
        std::uint8_t buf[1024];
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 10000; ++i) QCOMPARE(io.sio_read(1, buf, sizeof buf), int(SIO_HANGUP));
        const qint64 readMs = t.elapsed();
        qInfo("10000 reads of a hung-up port took %lld ms", readMs);
        QVERIFY(io.isHungUp(1));
        QVERIFY(readMs < 2000);

        QCOMPARE(io.sio_SetWriteTimeouts(1, 5000), int(SIO_OK));
        t.restart();
        QCOMPARE(io.sio_write(1, buf, 8), int(SIO_HANGUP));
        QVERIFY(t.elapsed() < 1000);   // no wait for the 5 s timeout
        QVERIFY(io.sio_ioctl(1, 12, kSioMode8N1) < 0);
        QCOMPARE(io.sio_close(1), int(SIO_OK));
        QVERIFY(!io.isHungUp(1));

        // A new device appears under the same name: the port opens again.
        pty = std::make_unique<TestPty>();
        QVERIFY(pty->ok());
        QVERIFY(::unlink(link.c_str()) == 0);
        QVERIFY(::symlink(pty->slave.c_str(), link.c_str()) == 0);
        QCOMPARE(io.sio_open(1), int(SIO_OK));
        QCOMPARE(io.sio_ioctl(1, 12, kSioMode8N1), int(SIO_OK));
        QVERIFY(!io.isHungUp(1));
        QVERIFY(pty->send("back"));
        QCOMPARE(readUntil(io, 1, 4), QByteArray("back"));
        const std::uint8_t reply[] = {0x00, 0x03};
        QCOMPARE(io.sio_write(1, reply, 2), 2);
        QCOMPARE(pty->receive(2), QByteArray::fromHex("0003"));
        QCOMPARE(io.sio_close(1), int(SIO_OK));
    }
};

QTEST_GUILESS_MAIN(TestPortLayerUnixTiming)
#include "test_portlayer_unix_timing.moc"
