// The serial port object in real time, on the system port layer, against the
// simulated module on a pseudo-terminal (tq38sim).
#include "FrameCodec.h"
#include "PortLayer.h"
#include "SimProcess.h"
#include "Timer.h"
#include "cComm.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/resource.h>

namespace {

// User plus system time used so far by this process, in seconds. RUSAGE_SELF leaves out the
// simulator, which runs as a process of its own. Callers subtract two readings, so the CPU time
// spent before a test does not count.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec) + double(ru.ru_stime.tv_sec) +
           (double(ru.ru_utime.tv_usec) + double(ru.ru_stime.tv_usec)) / 1e6;
}

} // namespace

// Runs each test with a fresh simulator, link, port layer, timer and cComm, built in init() and
// taken down in cleanup(). Received bytes are picked up by timer polling, so a test has to let the
// event loop run while it waits, hence qWait and the QTRY_ macros.
class TestCCommE2E : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void readRelayAt9600();
    void wrongRateGetsNoReply();
    void simulatorKilledWhilePortOpen();

private:
    void openAt(int rate);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimProcess> m_sim;
    QString m_link;
    std::unique_ptr<PortLayer> m_io;
    std::unique_ptr<Timer> m_timer;
    std::unique_ptr<cComm> m_comm;
};

void TestCCommE2E::init() {
    QVERIFY2(SimProcess::isBuilt(), qPrintable("simulator not found: " + SimProcess::program()));

    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_link = m_dir->filePath("com1");
    m_sim = std::make_unique<SimProcess>(SimProcess::Log::Forward);
    // Relay 1 on, so its read answers 1.
    QVERIFY2(m_sim->start({"--link", m_link, "--relays", "1", "--baud", "9600", "--quiet"}), "simulator did not start");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_link).exists(), 10000);

    // The link's path goes into the environment before the port layer is created; openAt() then
    // reaches it as port 1.
    qputenv("TQ38_PORTS", m_link.toLocal8Bit());
    m_io = createSystemPortLayer();
    m_timer = systemTimerFactory().createTimer();
    m_comm = std::make_unique<cComm>(*m_io, systemTickSource());
    m_comm->InitObject(*m_timer);
}

void TestCCommE2E::cleanup() {
    // cComm goes first because its destructor still closes the port through the port layer. After
    // a failed init() some pointers are null, which reset() accepts.
    m_comm.reset();
    m_timer.reset();
    m_io.reset();
    m_sim.reset();
    m_dir.reset();
}

void TestCCommE2E::openAt(int rate) {
    QCOMPARE(m_comm->OpenComm(1, rate), 0);
    QVERIFY(m_comm->PortOpen());
    QVERIFY(m_timer->isEnabled());
}

void TestCCommE2E::readRelayAt9600() {
    openAt(9600);
    QSignalSpy onComm(m_comm.get(), &cComm::OnComm);
    QSignalSpy onSend(m_comm.get(), &cComm::OnSend);
    const ByteArray frame = FrameCodec::GetFrameForHexString("00 03 00 3C 00 01");
    m_comm->SendData(frame);
    // OnSend is raised inside SendData, so it is counted without any wait.
    QCOMPARE(onSend.count(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(onComm.count(), 1, 5000);
    const ByteArray reply = m_comm->GetData();
    qInfo("reply: %s", FrameCodec::GetHEXString(reply).c_str());
    // Seven bytes: the leading one, function 03, byte count 2, the value high byte first, and two
    // bytes of CRC. Relay 1 on reads as (0 << 8) | 1 = 1.
    QCOMPARE(reply.size(), std::size_t(7));
    QVERIFY(FrameCodec::FrameCRCOk(reply));
    QCOMPARE(int(reply[1]), 0x03);
    QCOMPARE(int(reply[2]), 2);
    QCOMPARE((reply[3] << 8) | reply[4], 1);
    QCOMPARE(m_comm->DataLen(), 0);

    // A second request on the same port is one more burst.
    m_comm->SendData(FrameCodec::GetFrameForHexString("00 03 00 3D 00 01"));
    QTRY_COMPARE_WITH_TIMEOUT(onComm.count(), 2, 5000);
    const ByteArray reply2 = m_comm->GetData();
    QVERIFY(FrameCodec::FrameCRCOk(reply2));
    QCOMPARE((reply2[3] << 8) | reply2[4], 0);   // relay 2 is off

    m_comm->CloseComm();
    QVERIFY(!m_comm->PortOpen());
}

void TestCCommE2E::wrongRateGetsNoReply() {
    openAt(19200);
    QSignalSpy onComm(m_comm.get(), &cComm::OnComm);
    m_comm->SendData(FrameCodec::GetFrameForHexString("00 03 00 3C 00 01"));
    // The module listens at 9600: nothing may come back within a second.
    QTest::qWait(1200);
    QCOMPARE(onComm.count(), 0);
    QCOMPARE(m_comm->DataLen(), 0);

    // Back at the module's rate it answers.
    m_comm->CloseComm();
    openAt(9600);
    m_comm->SendData(FrameCodec::GetFrameForHexString("00 03 00 3C 00 01"));
    // The spy has been counting since before the first request, so exactly 1 also shows that
    // nothing late came from the attempt at 19200.
    QTRY_COMPARE_WITH_TIMEOUT(onComm.count(), 1, 5000);
    const ByteArray reply = m_comm->GetData();
    QVERIFY(FrameCodec::FrameCRCOk(reply));
}

void TestCCommE2E::simulatorKilledWhilePortOpen() {
    openAt(9600);
    QVERIFY(m_sim->stop(5000));   // SIGTERM

    // The device has gone; polling goes on without spinning.
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(2000);
    const double cpu = cpuSeconds() - before;
    qInfo("CPU time over %lld ms of polling a vanished device: %.3f s", wall.elapsed(), cpu);
    // Polling every 50 ms makes about 40 ticks in this time; a loop spinning on the dead device
    // would use close to 2 s.
    QVERIFY2(cpu < 1.0, "polling a vanished device keeps the processor busy");
    QVERIFY(m_comm->PortOpen());
    QCOMPARE(m_comm->DataLen(), 0);

    QSignalSpy onSend(m_comm.get(), &cComm::OnSend);
    m_comm->SendData(FrameCodec::GetFrameForHexString("00 03 00 3C 00 01"));   // goes nowhere
    QCOMPARE(onSend.count(), 1);

    m_comm->CloseComm();
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(m_comm->OpenComm(1, 9600), 1);   // the link is gone with the simulator
    // CloseComm() leaves the timer running, so it is the refused open that stopped it.
    QVERIFY(!m_timer->isEnabled());
}

QTEST_GUILESS_MAIN(TestCCommE2E)
#include "test_ccomm_e2e.moc"
