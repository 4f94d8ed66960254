// Faults on the line, in real time, through the serial port object on the
// system port layer: the test holds the far end of a pseudo-terminal and plays
// the device (vanishing, stale input, floods, split replies, held ports).
#include "FrameCodec.h"
#include "PortLayer.h"
#include "Timer.h"
#include "cComm.h"
#include "serial_unix.h"
#include "Pty.h"
#include "TestUtil.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitMs = 10000;

ByteArray pattern(std::size_t n) {
    ByteArray b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return b;
}

// A tick counter that runs with the system's but starts where the test says.
class OffsetTicks : public TickSource {
public:
    explicit OffsetTicks(std::uint32_t startAt) : m_offset(startAt - systemTickSource().tickCount()) {}
    std::uint32_t tickCount() const override { return systemTickSource().tickCount() + m_offset; }

private:
    std::uint32_t m_offset;
};

}   // namespace

class TestFaultsCComm : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void deviceVanishesWhileOpen();
    void staleInputNotDelivered();
    void burstBeyondReceiveBuffer();
    void splitReply_data();
    void splitReply();
    void portHeldElsewhere_data();
    void portHeldElsewhere();
    void portWithoutPermission();
    void tickCounterWrapsDuringBurst();

private:
    // Opens COM1 (the pty's slave) at 9600 bit/s on a fresh port object.
    void openComm(const TickSource& ticks = systemTickSource());
    // Sends a frame from the device and waits for the OnComm of its burst.
    void answer(const ByteArray& frame, QSignalSpy& onComm, int expectedCount);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestPty> m_pty;
    std::string m_link;
    std::unique_ptr<PosixPortLayer> m_io;
    std::unique_ptr<Timer> m_timer;
    std::unique_ptr<cComm> m_comm;
};

void TestFaultsCComm::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_pty = std::make_unique<TestPty>();
    QVERIFY(m_pty->ok());
    m_link = m_dir->filePath(QStringLiteral("com1")).toStdString();
    QCOMPARE(::symlink(m_pty->slave.c_str(), m_link.c_str()), 0);
    m_io = std::make_unique<PosixPortLayer>(PortTable({m_link}));
    m_timer = systemTimerFactory().createTimer();
}

void TestFaultsCComm::cleanup() {
    m_comm.reset();
    m_timer.reset();
    m_io.reset();
    m_pty.reset();
    m_dir.reset();
}

void TestFaultsCComm::openComm(const TickSource& ticks) {
    m_comm = std::make_unique<cComm>(*m_io, ticks);
    m_comm->InitObject(*m_timer);
    QCOMPARE(m_comm->OpenComm(1, 9600), 0);
    QVERIFY(m_timer->isEnabled());
}

void TestFaultsCComm::answer(const ByteArray& frame, QSignalSpy& onComm, int expectedCount) {
    QVERIFY(m_pty->send(qbytes(frame)));
    QTRY_COMPARE_WITH_TIMEOUT(onComm.count(), expectedCount, kWaitMs);
}

void TestFaultsCComm::deviceVanishesWhileOpen() {
    openComm();
    QSignalSpy onComm(m_comm.get(), &cComm::OnComm);
    const ByteArray reply = FrameCodec::GetFrameForHexString("00 03 02 00 01");
    answer(reply, onComm, 1);
    QCOMPARE(m_comm->GetData(), reply);

    // The adapter is pulled: the far end closes. Polling sees the hang-up and
    // goes on, delivering nothing (its processor share is measured by the
    // window's vanished-device test).
    m_pty->closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(m_io->isHungUp(1), kWaitMs);
    runEventLoopFor(10 * cComm::kPollIntervalMs);
    QVERIFY(m_timer->isEnabled());
    QVERIFY(m_comm->PortOpen());
    QCOMPARE(onComm.count(), 1);
    QCOMPARE(m_comm->DataLen(), 0);

    // Writing to it goes nowhere and returns at once.
    QSignalSpy onSend(m_comm.get(), &cComm::OnSend);
    QElapsedTimer wall;
    wall.start();
    m_comm->SendData(FrameCodec::GetFrameForHexString("00 03 00 3C 00 01"));
    QVERIFY(wall.elapsed() < 1000);
    QCOMPARE(onSend.count(), 1);

    m_comm->CloseComm();
    QVERIFY(!m_comm->PortOpen());

    // A device appears again under the same name: it opens and talks.
    m_pty = std::make_unique<TestPty>();
    QVERIFY(m_pty->ok());
    QCOMPARE(::unlink(m_link.c_str()), 0);
    QCOMPARE(::symlink(m_pty->slave.c_str(), m_link.c_str()), 0);
    QCOMPARE(m_comm->OpenComm(1, 9600), 0);
    QVERIFY(!m_io->isHungUp(1));
    const ByteArray request = FrameCodec::GetFrameForHexString("00 03 00 3C 00 01");
    m_comm->SendData(request);
    QCOMPARE(m_pty->receive(int(request.size())), qbytes(request));
    answer(reply, onComm, 2);
    QCOMPARE(m_comm->GetData(), reply);
}

void TestFaultsCComm::staleInputNotDelivered() {
    // Bytes reach the system's input queue of the device before the port opens
    // (someone else has it open for a moment, as a modem manager would).
    const int watch = ::open(m_pty->slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(watch >= 0);
    const ByteArray stale = FrameCodec::GetFrameForHexString("00 03 02 00 01");
    QVERIFY(m_pty->send(qbytes(stale)));
    pollfd p{watch, POLLIN, 0};
    QTRY_VERIFY_WITH_TIMEOUT(::poll(&p, 1, 0) > 0 && (p.revents & POLLIN), kWaitMs);

    openComm();
    ::close(watch);
    QSignalSpy onComm(m_comm.get(), &cComm::OnComm);
    // The first burst the object reports is the reply sent after the open, alone.
    const ByteArray reply = FrameCodec::GetFrameForHexString("00 03 02 00 00");
    answer(reply, onComm, 1);
    QCOMPARE(m_comm->GetData(), reply);
    QCOMPARE(m_comm->DroppedBytes(), std::uint64_t(0));
}

void TestFaultsCComm::burstBeyondReceiveBuffer() {
    openComm();
    QSignalSpy onComm(m_comm.get(), &cComm::OnComm);
    const ByteArray flood = pattern(30 * 1024);
    // 30 KB without a pause: the writer refills the line as soon as there is room.
    FarEndWriter writer(m_pty->master, {{0, flood}});
    QElapsedTimer wall;
    wall.start();
    QTRY_COMPARE_WITH_TIMEOUT(onComm.count(), 1, 30000);
    QVERIFY(writer.join());
    qInfo("30 KB flood: one burst of %lld ms; kept %d bytes, dropped %llu", static_cast<long long>(wall.elapsed()),
          m_comm->DataLen(), static_cast<unsigned long long>(m_comm->DroppedBytes()));
    QCOMPARE(m_comm->DataLen(), cComm::kRecvBuffSize);
    QCOMPARE(m_comm->DroppedBytes(), std::uint64_t(flood.size() - cComm::kRecvBuffSize));
    QCOMPARE(m_comm->GetData(), ByteArray(flood.begin(), flood.begin() + cComm::kRecvBuffSize));

    // The next reply is collected normally.
    const ByteArray reply = FrameCodec::GetFrameForHexString("00 03 02 00 01");
    answer(reply, onComm, 2);
    QCOMPARE(m_comm->GetData(), reply);
}

void TestFaultsCComm::splitReply_data() {
    // The exact burst rule (one burst up to the quiet gap, two beyond it) holds
    // on simulated time; in real time on a loaded machine a piece may come late,
    // so the count is printed beside the count the rule gives.
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("bursts");   // by the rule; 0: on the edge, either
    QTest::newRow("60 ms") << 60 << 1;
    // With 50 ms polling the quiet gap is measured from the tick that read the
    // first piece, so that burst ends 100 to 150 ms (plus the tick's lateness)
    // after the piece arrived; 150 ms lies on that edge.
    QTest::newRow("150 ms") << 150 << 0;
    QTest::newRow("400 ms") << 400 << 2;
}

void TestFaultsCComm::splitReply() {
    QFETCH(int, gapMs);
    QFETCH(int, bursts);
    openComm();
    QSignalSpy onComm(m_comm.get(), &cComm::OnComm);
    const ByteArray reply = FrameCodec::GetFrameForHexString("00 03 02 00 01");
    FarEndWriter device(m_pty->master, FarEndWriter::split(reply, 3, gapMs));
    QTRY_VERIFY_WITH_TIMEOUT(onComm.count() >= 1, kWaitMs);
    QVERIFY(device.join());
    // Wait out the end of a possible second burst before counting.
    QTRY_VERIFY_WITH_TIMEOUT(m_comm->IsIdle() && m_comm->DataLen() == int(reply.size()), kWaitMs);
    qInfo("pieces %d ms apart: %d burst(s) (by the rule: %s)", gapMs, int(onComm.count()),
          bursts ? QByteArray::number(bursts).constData() : "1 or 2");
    QVERIFY(onComm.count() == 1 || onComm.count() == 2);
    // Either way nothing is lost or reordered.
    QCOMPARE(m_comm->GetData(), reply);
}

void TestFaultsCComm::portHeldElsewhere_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("second open of the device") << 0;
    QTest::newRow("lock held by another program") << 1;
}

void TestFaultsCComm::portHeldElsewhere() {
    QFETCH(int, how);
    PosixPortLayer other(PortTable({m_link}));
    int lockFd = -1;
    if (how == 0) {
        QCOMPARE(other.sio_open(1), int(SIO_OK));
    } else {
        lockFd = ::open(m_pty->slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(lockFd >= 0);
        QCOMPARE(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    }
    m_comm = std::make_unique<cComm>(*m_io, systemTickSource());
    m_comm->InitObject(*m_timer);
    QElapsedTimer wall;
    wall.start();
    QCOMPARE(m_comm->OpenComm(1, 9600), 1);
    qInfo("refused in %lld ms", static_cast<long long>(wall.elapsed()));
    QVERIFY(wall.elapsed() < 2000);
    QVERIFY(!m_comm->PortOpen());
    QVERIFY(!m_timer->isEnabled());
    // The port list leaves it out as well.
    std::vector<std::int32_t> list;
    QCOMPARE(m_comm->GetComPortList(list), 0);

    // Once it is let go, it opens.
    if (how == 0) other.sio_close(1);
    else ::close(lockFd);
    QCOMPARE(m_comm->OpenComm(1, 9600), 0);
}

void TestFaultsCComm::portWithoutPermission() {
    QCOMPARE(::chmod(m_pty->slave.c_str(), 0600), 0);
    const std::string link = m_link;
    auto attempt = [link]() -> int {
        PosixPortLayer io(PortTable({link}));
        cComm comm(io, systemTickSource());
        QElapsedTimer wall;
        wall.start();
        const int rc = comm.OpenComm(1, 9600);
        if (rc != 1) return 10 + rc;
        if (comm.PortOpen()) return 20;
        if (wall.elapsed() > 2000) return 30;
        std::vector<std::int32_t> list;
        return comm.GetComPortList(list) == 0 ? 0 : 40;
    };
    if (::geteuid() == 0) {
        // The link is reachable for the other user; the device itself is not.
        QCOMPARE(::chmod(m_dir->path().toLocal8Bit().constData(), 0755), 0);
        QCOMPARE(::chown(m_pty->slave.c_str(), 0, 0), 0);
        const int r = runAsNobody(attempt);
        if (r < 0) QSKIP("running as root and cannot drop privileges");
        QCOMPARE(r, 0);
    } else {
        QCOMPARE(::chmod(m_pty->slave.c_str(), 0), 0);
        QCOMPARE(attempt(), 0);
    }
}

void TestFaultsCComm::tickCounterWrapsDuringBurst() {
    // The counter passes 2^32 about 200 ms into a burst that lasts about 360 ms
    // (pieces 40 ms apart against the 100 ms quiet gap). That the pieces make
    // one burst holds on simulated time; here a piece may come late on a
    // loaded machine, so the burst count is printed, and what must hold is
    // that nothing is lost or reordered and that a burst ends after the gap.
    OffsetTicks ticks(0xFFFFFFFFu - 200);
    openComm(ticks);
    QSignalSpy onComm(m_comm.get(), &cComm::OnComm);
    std::uint32_t lastOnCommAt = 0;
    connect(m_comm.get(), &cComm::OnComm, this, [&] { lastOnCommAt = ticks.tickCount(); });
    const ByteArray data = pattern(40);
    std::vector<FarEndWriter::Piece> pieces;
    for (std::size_t i = 0; i < 10; ++i)
        pieces.push_back({int(40 * i), ByteArray(data.begin() + 4 * i, data.begin() + 4 * (i + 1))});
    std::atomic<std::uint32_t> lastByteAt{0};
    FarEndWriter device(m_pty->master, pieces, [&] { lastByteAt = ticks.tickCount(); });
    QTRY_VERIFY_WITH_TIMEOUT(onComm.count() >= 1, kWaitMs);
    QVERIFY(device.join());
    QTRY_VERIFY_WITH_TIMEOUT(m_comm->IsIdle() && m_comm->DataLen() == int(data.size()), kWaitMs);
    const std::uint32_t at = lastOnCommAt;
    const std::uint32_t late = at - lastByteAt;
    qInfo("tick counter at the end: %u; %d burst(s) (by the rule: 1); the last OnComm %u ms after the last byte", at,
          int(onComm.count()), late);
    QVERIFY(at < 0x80000000u);   // the counter did wrap
    QVERIFY(late > 100);
    QVERIFY2(late < 1000, "OnComm long after the quiet gap");
    // Every byte, in order.
    QCOMPARE(m_comm->GetData(), data);
    QVERIFY(onComm.count() >= 1);
}

QTEST_GUILESS_MAIN(TestFaultsCComm)
#include "test_faults_ccomm.moc"
