// The TCP port layer: one total write timeout however many partial sends a
// write takes (on simulated time, and on a real connection whose peer does
// not read), and socket errors mapped like the tty backend's.
#include "LoopbackPeer.h"
#include "PortLayer.h"
#include "StalledWrite.h"
#include "TcpPortLayer.h"
#include "serial_unix.h"

#include <QElapsedTimer>
#include <QTest>

#include <cerrno>
#include <vector>

namespace {

// A device that takes `take` bytes at a time and has room again waitMs of
// simulated time after a wait for room begins (never when waitMs < 0).
class SimSteps : public WriteSteps {
public:
    SimSteps(bool roomAtStart, int waitMs, int take) : m_room(roomAtStart), m_waitMs(waitMs), m_take(take) {}
    long put(const std::uint8_t*, std::size_t len) override {
        if (!m_room) {
            errno = EAGAIN;
            return -1;
        }
        m_room = false;
        return static_cast<long>(len < static_cast<std::size_t>(m_take) ? len : static_cast<std::size_t>(m_take));
    }
    int waitForRoom(int ms) override {
        waits.push_back(ms);
        if (m_waitMs < 0 || ms < m_waitMs) {
            now += ms;
            return kNoRoom;
        }
        now += m_waitMs;
        m_room = true;
        return kRoom;
    }
    std::int64_t nowMs() override { return now; }

    std::int64_t now = 0;
    std::vector<int> waits;

private:
    bool m_room;
    int m_waitMs;
    int m_take;
};

}   // namespace

class TestPortLayerTcp : public QObject {
    Q_OBJECT
private slots:
    void writeKeepsOneDeadline_data() {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("roomAtStart");
        QTest::addColumn<int>("waitMs");   // until room comes after a wait begins; -1 never
        QTest::addColumn<int>("take");     // bytes taken per send
        QTest::addColumn<int>("len");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("endMs");
        QTest::newRow("room keeps coming: the total ends it") << 300 << true << 100 << 10 << 1000 << 40 << 300;
        QTest::newRow("slow trickle") << 512 << true << 50 << 1 << 100 << 11 << 512;
        QTest::newRow("all sent in time") << 1000 << true << 100 << 100 << 300 << 300 << 200;
        QTest::newRow("no room at all") << 300 << false << -1 << 10 << 100 << int(SIO_TIMEOUT) << 300;
        QTest::newRow("timeout 0: what is taken at once") << 0 << true << 100 << 10 << 100 << 10 << 0;
        QTest::newRow("timeout 0, no room") << 0 << false << 100 << 10 << 100 << int(SIO_TIMEOUT) << 0;
        QTest::newRow("nothing to send") << 300 << false << -1 << 10 << 0 << 0 << 0;
    }
    void writeKeepsOneDeadline() {
        QFETCH(int, timeoutMs);
        QFETCH(bool, roomAtStart);
        QFETCH(int, waitMs);
        QFETCH(int, take);
        QFETCH(int, len);
        QFETCH(int, result);
        QFETCH(int, endMs);
        SimSteps steps(roomAtStart, waitMs, take);
        const std::vector<std::uint8_t> data(static_cast<std::size_t>(len), 0x55);
        bool hungUp = false;
        QCOMPARE(writeWithinTimeout(steps, data.data(), len, timeoutMs, hungUp), result);
        QCOMPARE(steps.now, std::int64_t(endMs));
        QVERIFY(steps.now <= timeoutMs);
        QVERIFY(!hungUp);
        // Each wait is for what is left of the one timeout, never a fresh one.
        std::int64_t spent = 0;
        for (int w : steps.waits) {
            QVERIFY(w > 0 && w <= timeoutMs - spent);
            spent += w < waitMs || waitMs < 0 ? w : waitMs;
        }
    }

    void partialSendsWithinTimeout_data() {
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("0 ms") << 0;
        QTest::newRow("100 ms") << 100;
        QTest::newRow("512 ms") << 512;
    }
    void partialSendsWithinTimeout() {
        QFETCH(int, timeoutMs);
        LoopbackPeer peer;   // accepts the connection, never reads
        QVERIFY(peer.ok());
        TcpPortLayer io("127.0.0.1", peer.port());
        QCOMPARE(io.sio_open(1), int(SIO_OK));
        QVERIFY(peer.connection() >= 0);
        QCOMPARE(io.sio_SetWriteTimeouts(1, timeoutMs), int(SIO_OK));
        checkWritesGiveUp(io, 1, timeoutMs, 64 << 20);   // more than the socket buffers hold
        if (QTest::currentTestFailed()) return;
        QCOMPARE(io.sio_close(1), int(SIO_OK));
    }

    void resetReadsAsHangUp() {
        LoopbackPeer peer;
        QVERIFY(peer.ok());
        TcpPortLayer io("127.0.0.1", peer.port());
        QCOMPARE(io.sio_open(1), int(SIO_OK));
        const std::uint8_t byte = 0x5A;
        QCOMPARE(io.sio_write(1, &byte, 1), 1);
        QCOMPARE(peer.receive(1), QByteArray("\x5A"));
        peer.hangUp(true);
        std::uint8_t buf[16];
        int r = 0;
        QElapsedTimer t;
        t.start();
        while (r == 0 && t.elapsed() < 5000) {
            r = io.sio_read(1, buf, sizeof buf);
            if (r == 0) QTest::qWait(2);
        }
        QCOMPARE(r, int(SIO_HANGUP));
        QCOMPARE(io.sio_write(1, &byte, 1), int(SIO_HANGUP));
        QCOMPARE(io.sio_close(1), int(SIO_OK));
    }

    void refusedConnection() {
        int port = 0;
        {
            LoopbackPeer gone;   // a port nobody listens on any more
            QVERIFY(gone.ok());
            port = gone.port();
        }
        TcpPortLayer io("127.0.0.1", port);
        QCOMPARE(io.sio_open(1), int(SIO_NODEVICE));
        QVERIFY(!io.lastError().empty());
        QCOMPARE(io.sio_open(2), int(SIO_BADPORT));   // the one connection is port 1
        QCOMPARE(io.deviceName(1), "tcp://127.0.0.1:" + std::to_string(port));
        QCOMPARE(io.deviceName(2), std::string());
    }
};

QTEST_GUILESS_MAIN(TestPortLayerTcp)
#include "test_portlayer_tcp.moc"
