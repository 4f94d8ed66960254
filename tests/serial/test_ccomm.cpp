// The serial port object on simulated time: open/configure/close, the port
// list, the write path and the quiet-gap receive.
#include "Bytes.h"
#include "FakeClock.h"
#include "FakePortLayer.h"
#include "Global.h"
#include "cComm.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <numeric>

namespace {

// Records the polling timer's state at each open, so a test can see that an
// open runs with polling stopped.
class SpyPortLayer : public FakePortLayer {
public:
    // Null means opens go unrecorded. Set it back to null before the timer is destroyed, because
    // each later open would read through it.
    Timer* timer = nullptr;
    // One entry per open attempt, refused ones included, until a test clears it.
    std::vector<bool> timerAtOpen;

protected:
    // The state is sampled before the base class does its work, so it shows how the caller left
    // the timer on entry, whatever the result of the open.
    int doOpen(int port) override {
        if (timer) timerAtOpen.push_back(timer->isEnabled());
        return FakePortLayer::doOpen(port);
    }
};

// Members are destroyed in reverse order, so comm goes before the timer, the port layer and the
// clock it was built on. Keep that order when adding members. A Rig must also stay where it was
// built, because the OnComm lambda holds its address.
struct Rig {
    explicit Rig(std::uint32_t startTick = 0) : clock(startTick) {
        timer = clock.createFakeTimer();
        io.timer = timer.get();
        comm = std::make_unique<cComm>(io, clock);
        comm->InitObject(*timer);
        // Connected before a test can add its own listener, and Qt calls direct connections in the
        // order they were made. The time is therefore recorded even when a later listener destroys
        // comm during the same signal.
        QObject::connect(comm.get(), &cComm::OnComm, [this] { onCommAt.push_back(clock.now()); });
    }
    FakeClock clock;
    SpyPortLayer io;
    std::unique_ptr<FakeTimer> timer;
    std::unique_ptr<cComm> comm;
    std::vector<std::uint64_t> onCommAt;   // simulated time of each OnComm
};

// Byte i is (7 * i + seed) mod 256, so pattern(8) is 0, 7, 14 and so on up to 49, and a seed of 3
// starts with 3, 10, 17. The factor is odd, so no value repeats within 256 bytes and a lost or
// shifted byte shows in a comparison.
ByteArray pattern(int n, int seed = 0) {
    ByteArray out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i * 7 + seed) & 0xFF);
    return out;
}

// Gives the names of the logged calls in order, for all ports together. Port numbers and arguments
// are left out, so tests check those on io.calls itself.
QStringList ops(const FakePortLayer& io) {
    QStringList out;
    for (const auto& c : io.calls) out << QString::fromStdString(c.op);
    return out;
}

using Times = std::vector<std::uint64_t>;

}   // namespace

// Needed to take a ByteArray back out of the QVariant in which QSignalSpy stores a signal
// argument.
Q_DECLARE_METATYPE(ByteArray)

class TestCComm : public QObject {
    Q_OBJECT
private slots:
    // Runs before the first test, so the type is registered by the time a QSignalSpy is attached
    // to OnSend.
    void initTestCase() { qRegisterMetaType<ByteArray>(); }

    // Creation and timer lending.
    void freshObject();
    void initObjectStopsAndSetsTimer();
    void initObjectReplacesBinding();
    void destructionStopsTimerClosesAndUnbinds();
    void timerGoneBeforeObject();

    // Open, configure, close.
    void openResult_data();
    void openResult();
    void openAt9600UsesDefaults();
    void configFailure_data();
    void configFailure();
    void standingWriteTimeout_data();
    void standingWriteTimeout();
    void closeNeverOpened();
    void closeLeavesTimerRunningReopenStopsItDuringAttempt();

    // Port list.
    void portListFindsOpenablePorts();
    void portListWithOwnPortOpen();

    // Write path.
    void sendDataTimeouts_data();
    void sendDataTimeouts();
    void sendDataOnClosedPort();
    void sendDataUnknownRate_data();
    void sendDataUnknownRate();
    void sendDataResult_data();
    void sendDataResult();

    // Quiet-gap receive.
    void noOnCommWithoutBytes();
    void splitReplyIsOneBurst();
    void onCommOnThirdTickStrictGap();
    void gapBoundaryWithDrivenTicks_data();
    void gapBoundaryWithDrivenTicks();
    void twoRepliesTwoOnComm();
    void longReplyReadInChunks();
    void getDataFreshObject();
    void getDataTwiceGivesStaleByte();
    void getDataBeforeOnComm();
    void onCommAfterCloseDuringBurst();
    void failedReadCountsAsNothing();
    void fullReceiveBufferDrops();
    void tickCounterWrap_data();
    void tickCounterWrap();
    void listenersRunInsideTickInOrder();
    void listenerMayReleaseTheObject();
};

// Pins the defaults that later tests lean on: port 1 is what CloseComm and SendData use before any
// open, and baud code 12 is the code that 9600 gets.
void TestCComm::freshObject() {
    Rig r;
    const CommSetting& s = r.comm->PortSetting();
    QVERIFY(!s.PortOpen);
    QCOMPARE(s.PortNo, 1);
    QCOMPARE(int(s.BaudCode), 12);
    QCOMPARE(int(s.ParityCode), 0);
    QCOMPARE(int(s.DataBitsCode), 3);
    QCOMPARE(int(s.StopBitsCode), 0);
    QCOMPARE(int(s.HwFlow), 0);
    QCOMPARE(int(s.SwFlow), 0);
    QCOMPARE(int(s.DtrState), 1);
    QCOMPARE(int(s.RtsState), 1);
    QVERIFY(r.comm->IsIdle());
    QCOMPARE(r.comm->QuietGap(), 100);
    QCOMPARE(r.comm->DataLen(), 0);
    QCOMPARE(r.comm->LastReadCount(), 0);
    QVERIFY(!r.comm->PortOpen());
    QVERIFY(Global::TablesReady);
    QVERIFY(r.io.calls.empty());   // creation and InitObject touch no port
}

void TestCComm::initObjectStopsAndSetsTimer() {
    FakeClock clock;
    FakePortLayer io;
    auto t = clock.createFakeTimer();
    // Both values differ from what InitObject must leave behind, so the checks below can't pass by
    // accident.
    t->setInterval(300);
    t->setEnabled(true);
    cComm comm(io, clock);
    comm.InitObject(*t);
    QVERIFY(!t->isEnabled());
    QCOMPARE(t->interval(), 50);
    // The count is taken from logged reads, so logging has to be on before the clock moves. A
    // running timer would tick 20 times in the 1000 ms.
    io.recordReads = true;
    clock.advance(1000);
    QCOMPARE(io.count("read"), 0);   // stays stopped until an open succeeds
}

// Rebinding must drop the old connection and must not double the new one. In 500 ms a 50 ms timer
// ticks 10 times: a double connection would count 20 reads, and the old timer at 10 ms would add
// 50 more.
void TestCComm::initObjectReplacesBinding() {
    Rig r;
    auto second = r.clock.createFakeTimer();
    r.comm->InitObject(*second);
    r.comm->InitObject(*second);   // binding the same timer again still polls once per tick
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    QVERIFY(second->isEnabled());
    QVERIFY(!r.timer->isEnabled());

    r.io.recordReads = true;
    r.timer->setInterval(10);
    r.timer->setEnabled(true);   // the old timer ticks, but no longer reaches the object
    r.clock.advance(500);
    QCOMPARE(r.io.count("read"), 10);   // only the 50 ms ticks of the new timer
}

void TestCComm::destructionStopsTimerClosesAndUnbinds() {
    Rig r;
    r.io.openable = {7};
    QCOMPARE(r.comm->OpenComm(7, 9600), 0);
    // Leaves only the calls of the destructor in the log.
    r.io.clearCalls();
    r.comm.reset();
    QVERIFY(!r.timer->isEnabled());
    QCOMPARE(ops(r.io), QStringList{"close"});
    QCOMPARE(r.io.calls[0].port, 7);
    QVERIFY(!r.io.isOpen(7));

    r.io.recordReads = true;
    // A tick after the destruction would run into a dead object if the connection were still
    // there, so the timer is started again on purpose.
    r.timer->setEnabled(true);
    r.clock.advance(500);   // ticks reach nobody
    QCOMPARE(r.io.count("read"), 0);
}

void TestCComm::timerGoneBeforeObject() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    // The spy reads the timer at every open, and the second OpenComm below comes after the timer
    // is gone.
    r.io.timer = nullptr;
    r.timer.reset();
    r.comm->CloseComm();
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);   // opens without a timer to start
    r.comm.reset();                           // and goes away without touching it
    QVERIFY(!r.io.isOpen(1));
}

// The results are 0 opened, 1 refused by the port layer, 2 already open, 3 rate without a code.
// They differ in what they leave behind: 2 keeps the old settings, while 3 has already stored the
// new port and code -1. Neither of these two reaches the port layer or touches the timer.
void TestCComm::openResult_data() {
    QTest::addColumn<bool>("alreadyOpen");   // opened at port 2, 9600 first
    QTest::addColumn<bool>("timerBefore");   // polling timer enabled before the call
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("openable");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("timerAfter");
    QTest::addColumn<bool>("timerTouched");   // its due time was restarted
    QTest::addColumn<int>("portNo");
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QStringList>("calls");

    // A successful open configures the line first, then asks for the rate, from which the standing
    // write timeout set by the last call is derived.
    const QStringList okCalls{"open", "ioctl", "flowctrl", "DTR", "RTS", "getbaud", "SetWriteTimeouts"};
    QTest::newRow("0 opened") << false << false << 4 << 19200 << true << 0 << true << true << 4 << 13 << true
                              << okCalls;
    QTest::newRow("0 opened, timer was running")
        << false << true << 4 << 9600 << true << 0 << true << true << 4 << 12 << true << okCalls;
    // A refused open is still followed by a close. The timer returns to the state it had before
    // the call: stopped here, running again with a new due time in the next row.
    QTest::newRow("1 refused, timer was stopped") << false << false << 6 << 9600 << false << 1 << false << false << 6
                                                  << 12 << false << QStringList{"open", "close"};
    QTest::newRow("1 refused, timer was running") << false << true << 6 << 115200 << false << 1 << false << true << 6
                                                  << 16 << false << QStringList{"open", "close"};
    QTest::newRow("2 already open") << true << true << 5 << 19200 << true << 2 << true << false << 2 << 12 << true
                                    << QStringList{};
    // The open port is noticed before the rate is looked up, so this gives 2 and not 3, and the
    // baud code stays 12.
    QTest::newRow("2 already open, unknown rate")
        << true << true << 5 << 56000 << true << 2 << true << false << 2 << 12 << true << QStringList{};
    QTest::newRow("3 rate 56000, timer running")
        << false << true << 5 << 56000 << true << 3 << true << false << 5 << -1 << false << QStringList{};
    QTest::newRow("3 rate 43000, timer stopped")
        << false << false << 5 << 43000 << true << 3 << false << false << 5 << -1 << false << QStringList{};
}

void TestCComm::openResult() {
    QFETCH(bool, alreadyOpen);
    QFETCH(bool, timerBefore);
    QFETCH(int, port);
    QFETCH(int, rate);
    QFETCH(bool, openable);
    QFETCH(int, result);
    QFETCH(bool, timerAfter);
    QFETCH(bool, timerTouched);
    QFETCH(int, portNo);
    QFETCH(int, baudCode);
    QFETCH(bool, portOpen);
    QFETCH(QStringList, calls);

    Rig r;
    r.io.openable = {2};
    if (openable) r.io.openable.insert(port);
    if (alreadyOpen) QCOMPARE(r.comm->OpenComm(2, 9600), 0);
    // Comes after the setup open, because a successful open starts the timer itself and would
    // override the state the row asks for.
    r.timer->setEnabled(timerBefore);
    // A timer enabled at 0 is due at 50. If the call stops and restarts it at 20, it is due at 70,
    // so comparing the due times tells a restart from a timer left alone.
    r.clock.advance(20);   // so a restart shows in the due time
    const std::uint64_t dueBefore = r.timer->due();
    // The setup open of port 2 must not count in the call list or in the recorded timer states.
    r.io.clearCalls();
    r.io.timerAtOpen.clear();

    QCOMPARE(r.comm->OpenComm(port, rate), result);
    QCOMPARE(r.timer->isEnabled(), timerAfter);
    if (timerAfter) QCOMPARE(r.timer->due() != dueBefore, timerTouched);
    QCOMPARE(r.comm->PortSetting().PortNo, portNo);
    QCOMPARE(int(r.comm->PortSetting().BaudCode), baudCode);
    QCOMPARE(r.comm->PortOpen(), portOpen);
    QCOMPARE(ops(r.io), calls);
    // Has nothing to check in the rows that end before the port layer is asked to open.
    for (bool enabledAtOpen : r.io.timerAtOpen) QVERIFY(!enabledAtOpen);
    for (const auto& c : r.io.calls) QCOMPARE(c.port, port);
    QCOMPARE(r.io.isOpen(port), result == 0);
}

void TestCComm::openAt9600UsesDefaults() {
    Rig r;
    r.io.openable = {3};
    QCOMPARE(r.comm->OpenComm(3, 9600), 0);
    // The indexes used below rely on exactly this order.
    QCOMPARE(ops(r.io), (QStringList{"open", "ioctl", "flowctrl", "DTR", "RTS", "getbaud", "SetWriteTimeouts"}));
    QCOMPARE(r.io.calls[1].args, (std::vector<int>{12, kSioMode8N1}));   // baud code, mode word
    QCOMPARE(r.io.calls[2].args, (std::vector<int>{0}));                 // no flow control
    QCOMPARE(r.io.calls[3].args, (std::vector<int>{1}));                 // DTR on
    QCOMPARE(r.io.calls[4].args, (std::vector<int>{1}));                 // RTS on
    QCOMPARE(r.io.calls[6].args, (std::vector<int>{100}));               // standing write timeout
    QCOMPARE(r.io.writeTimeout(3), 100);
    QCOMPARE(r.timer->interval(), 50);
}

// Each list runs up to the failing step and then closes: no later step is tried on a line that is
// only partly configured.
void TestCComm::configFailure_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("ioctl") << "ioctl" << QStringList{"open", "ioctl", "close"};
    QTest::newRow("flowctrl") << "flowctrl" << QStringList{"open", "ioctl", "flowctrl", "close"};
    QTest::newRow("DTR") << "DTR" << QStringList{"open", "ioctl", "flowctrl", "DTR", "close"};
    QTest::newRow("RTS") << "RTS" << QStringList{"open", "ioctl", "flowctrl", "DTR", "RTS", "close"};
}

void TestCComm::configFailure() {
    QFETCH(QString, failing);
    QFETCH(QStringList, calls);
    Rig r;
    r.io.openable = {2};
    // Enabled beforehand to show the contrast with a refused open: there a running timer is
    // started again, but after a failed configuration step it stays stopped, although the result
    // is 1 in both cases.
    r.timer->setEnabled(true);
    // The named operation returns this code instead of succeeding, until failOp is cleared.
    r.io.failOp[failing.toStdString()] = SIO_BADPARM;
    QCOMPARE(r.comm->OpenComm(2, 9600), 1);
    QCOMPARE(ops(r.io), calls);
    QVERIFY(!r.comm->PortOpen());
    QVERIFY(!r.io.isOpen(2));
    QVERIFY(!r.timer->isEnabled());
    QCOMPARE(r.io.writeTimeout(2), -1);   // the standing timeout was never set

    // The object is not stuck: the next attempt opens.
    r.io.failOp.clear();
    QCOMPARE(r.comm->OpenComm(2, 9600), 0);
    QVERIFY(r.timer->isEnabled());
}

// The timeout is three times the rounded value of 1000 / rate, but at least 100 ms. The slowest
// rate opened here, 50, gives 3 * 20 = 60 and so ends at 100, as do the faster ones; only rates
// below the table get past the minimum. An unknown rate also gives 100.
void TestCComm::standingWriteTimeout_data() {
    QTest::addColumn<int>("openRate");
    QTest::addColumn<int>("reportedRate");   // what the rate query answers; 0 = unknown
    QTest::addColumn<int>("timeout");
    for (int code = 0; code < 20; ++code) {
        const int rate = Global::GetBaudRateOfCode(code);
        QTest::addRow("table rate %d", rate) << rate << rate << 100;
    }
    // Odd rates only a port layer could report: 1000/r rounded half to even, x3.
    QTest::newRow("16: 62.5 -> 62") << 9600 << 16 << 186;
    QTest::newRow("7: 142.9 -> 143") << 9600 << 7 << 429;
    QTest::newRow("3: 333.3 -> 333") << 9600 << 3 << 999;
    QTest::newRow("1") << 9600 << 1 << 3000;
    QTest::newRow("unknown at 50") << 50 << 0 << 100;
    QTest::newRow("unknown at 9600") << 9600 << 0 << 100;
}

void TestCComm::standingWriteTimeout() {
    QFETCH(int, openRate);
    QFETCH(int, reportedRate);
    QFETCH(int, timeout);
    Rig r;
    r.io.openable = {1};
    // Set before the open, because the rate is queried during OpenComm.
    r.io.getbaudOverride = reportedRate;
    QCOMPARE(r.comm->OpenComm(1, openRate), 0);
    QCOMPARE(r.io.writeTimeout(1), timeout);
}

// CloseComm passes the close on each time without looking at whether the port is open. Port 1 is
// the default of a fresh object.
void TestCComm::closeNeverOpened() {
    Rig r;
    r.comm->CloseComm();
    QVERIFY(!r.comm->PortOpen());
    r.comm->CloseComm();
    QCOMPARE(ops(r.io), (QStringList{"close", "close"}));
    QCOMPARE(r.io.calls[0].port, 1);
    QCOMPARE(r.io.calls[1].port, 1);
    QVERIFY(!r.timer->isEnabled());
}

void TestCComm::closeLeavesTimerRunningReopenStopsItDuringAttempt() {
    Rig r;
    r.io.openable = {4};
    QCOMPARE(r.comm->OpenComm(4, 9600), 0);
    r.comm->CloseComm();
    QVERIFY(!r.comm->PortOpen());
    QVERIFY(!r.io.isOpen(4));
    // Polling goes on after a close, and a burst still pending then needs it to end; see
    // onCommAfterCloseDuringBurst.
    QVERIFY(r.timer->isEnabled());
    QCOMPARE(r.comm->PortSetting().PortNo, 4);
    QCOMPARE(int(r.comm->PortSetting().BaudCode), 12);

    r.io.timerAtOpen.clear();
    // The running timer would next be due at 50. Reopening at 30 must move that to 80, which the
    // last check tells apart from a timer that was never restarted.
    r.clock.advance(30);
    QCOMPARE(r.comm->OpenComm(4, 19200), 0);
    QCOMPARE(r.io.timerAtOpen, std::vector<bool>{false});
    QVERIFY(r.timer->isEnabled());
    QCOMPARE(r.timer->due(), r.clock.now() + 50);   // the full interval from the open
}

void TestCComm::portListFindsOpenablePorts() {
    Rig r;
    // 101 can be opened but lies outside the scanned range of 1 to 100, so it must not be counted.
    r.io.openable = {3, 5, 101};
    // The wrong size and the nonzero content show that the list is resized to 100 and that the
    // entries behind the ports found are set to 0.
    std::vector<std::int32_t> list{9, 9, 9};
    QCOMPARE(r.comm->GetComPortList(list), 2);
    QCOMPARE(list.size(), std::size_t(100));
    QCOMPARE(list[0], 3);
    QCOMPARE(list[1], 5);
    for (std::size_t i = 2; i < list.size(); ++i) QCOMPARE(list[i], 0);

    QCOMPARE(r.io.calls.size(), std::size_t(200));
    // Two calls per number: port 3, for example, has its open at index 4 and its close at index 5.
    for (int p = 1; p <= 100; ++p) {   // each number opened, then closed, once, in order
        const auto& o = r.io.calls[std::size_t(2 * (p - 1))];
        const auto& c = r.io.calls[std::size_t(2 * (p - 1) + 1)];
        QCOMPARE(QString::fromStdString(o.op), QString("open"));
        QCOMPARE(o.port, p);
        QCOMPARE(QString::fromStdString(c.op), QString("close"));
        QCOMPARE(c.port, p);
    }
    QVERIFY(!r.io.isOpen(3));
    QVERIFY(!r.io.isOpen(5));

    // The same list is passed again, so the 3 and 5 of the first scan have to be cleared.
    r.io.openable.clear();
    QCOMPARE(r.comm->GetComPortList(list), 0);
    QCOMPARE(list, std::vector<std::int32_t>(100, 0));
}

void TestCComm::portListWithOwnPortOpen() {
    Rig r;
    r.io.openable = {3, 5};
    QCOMPARE(r.comm->OpenComm(3, 9600), 0);
    r.io.clearCalls();
    std::vector<std::int32_t> list;
    // Port 3 is held, so it does not open again; it is closed like every number.
    QCOMPARE(r.comm->GetComPortList(list), 1);
    QCOMPARE(list[0], 5);
    QCOMPARE(r.io.count("close", 3), 1);
    QCOMPARE(r.io.count("open", 3), 1);
    // PortOpen is the object's own flag, which the scan does not change; the next check asks the
    // port layer, where the scan's close has taken effect.
    QVERIFY(r.comm->PortOpen());
    QVERIFY(!r.io.isOpen(3));
}

// The timeout for one write is 512000 / rate, rounded, and at least 512 ms. At 110 that is 4654.5,
// so 4655; at 1200 it is 426.7, so the minimum applies, as at every rate above 1000.
void TestCComm::sendDataTimeouts_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("timeout");
    QTest::newRow("50") << 50 << 10240;
    QTest::newRow("75") << 75 << 6827;
    QTest::newRow("110") << 110 << 4655;
    QTest::newRow("150") << 150 << 3413;
    QTest::newRow("300") << 300 << 1707;
    QTest::newRow("600") << 600 << 853;
    QTest::newRow("1200") << 1200 << 512;
    QTest::newRow("9600") << 9600 << 512;
    QTest::newRow("921600") << 921600 << 512;
}

void TestCComm::sendDataTimeouts() {
    QFETCH(int, rate);
    QFETCH(int, timeout);
    Rig r;
    r.io.openable = {2};
    QCOMPARE(r.comm->OpenComm(2, rate), 0);
    r.io.clearCalls();

    // A value the port layer does not report here, so a listener that never ran can't be mistaken
    // for one that saw -1 or 100.
    int timeoutAtOnSend = -2;
    QObject::connect(r.comm.get(), &cComm::OnSend, [&] { timeoutAtOnSend = r.io.writeTimeout(2); });
    QSignalSpy spy(r.comm.get(), &cComm::OnSend);
    const ByteArray frame = bytes({0x00, 0x03, 0x00, 0x3C, 0x00, 0x01, 0x44, 0x1E});
    r.comm->SendData(frame);

    // The old timeout has to be read before the new one is set, since it is what the last call
    // puts back after the write.
    QCOMPARE(ops(r.io), (QStringList{"GetWriteTimeouts", "getbaud", "SetWriteTimeouts", "write", "SetWriteTimeouts"}));
    QCOMPARE(r.io.calls[2].args, std::vector<int>{timeout});
    QCOMPARE(r.io.calls[3].args, std::vector<int>{8});
    QCOMPARE(r.io.calls[3].data, frame);
    QCOMPARE(r.io.calls[4].args, std::vector<int>{100});   // the standing timeout is back
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<ByteArray>(), frame);
    QCOMPARE(timeoutAtOnSend, 100);   // OnSend comes after the restore
}

// SendData does not stop at a closed port: the write is still handed to the port layer, for
// default port 1, and OnSend is still raised.
void TestCComm::sendDataOnClosedPort() {
    Rig r;
    QSignalSpy spy(r.comm.get(), &cComm::OnSend);
    const ByteArray frame = bytes({1, 2, 3});
    r.comm->SendData(frame);
    QCOMPARE(r.io.count("write", 1), 1);
    QCOMPARE(r.io.writes(1).at(0), frame);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<ByteArray>(), frame);
    QCOMPARE(r.io.writeTimeout(1), -1);   // a closed port takes no timeout
}

// A writeLimit of -1 lets the whole frame through. A short write is not completed by further
// writes: 3 of 8 bytes gives the result 3.
void TestCComm::sendDataResult_data() {
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("failure");   // the write's result instead of success, 0: none
    QTest::addColumn<int>("writeLimit");
    QTest::addColumn<int>("result");
    QTest::newRow("all 8 bytes") << true << 0 << -1 << 8;
    QTest::newRow("3 of 8 bytes") << true << 0 << 3 << 3;
    QTest::newRow("device gone") << true << int(SIO_HANGUP) << -1 << int(SIO_HANGUP);
    QTest::newRow("timed out") << true << int(SIO_TIMEOUT) << -1 << int(SIO_TIMEOUT);
    QTest::newRow("port closed") << false << 0 << -1 << int(SIO_NOTOPEN);
}

void TestCComm::sendDataResult() {
    QFETCH(bool, open);
    QFETCH(int, failure);
    QFETCH(int, writeLimit);
    QFETCH(int, result);
    Rig r;
    r.io.openable = {2};
    QCOMPARE(r.comm->OpenComm(2, 9600), 0);
    // The close keeps port number 2, so the write goes to a port that is known but not open.
    if (!open) r.comm->CloseComm();
    // Set after the open, so that only the write of SendData fails.
    if (failure) r.io.failOp["write"] = failure;
    r.io.writeLimit = writeLimit;
    QSignalSpy spy(r.comm.get(), &cComm::OnSend);
    const ByteArray frame = pattern(8);
    QCOMPARE(r.comm->SendData(frame), result);
    // OnSend in every case, with the whole frame that was handed over.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<ByteArray>(), frame);
    // In the closed row the 100 is still the value set while the port was open.
    QCOMPARE(r.io.writeTimeout(2), 100);   // the standing timeout is back in every case
}

// When the port layer can't tell the rate, the stored baud code supplies it: opened at 300, the
// timeout is 512000 / 300 = 1707. Code -1 has no rate and gives the minimum of 512. A fresh object
// holds the code of 9600, which gives 512 too.
void TestCComm::sendDataUnknownRate_data() {
    QTest::addColumn<int>("openRate");   // 0: never opened; 56000: a refused rate left code -1
    QTest::addColumn<int>("timeout");
    QTest::newRow("at 300") << 300 << 1707;
    QTest::newRow("at 50") << 50 << 10240;
    QTest::newRow("at 9600") << 9600 << 512;
    QTest::newRow("code -1") << 56000 << 512;
    QTest::newRow("never opened") << 0 << 512;
}

void TestCComm::sendDataUnknownRate() {
    QFETCH(int, openRate);
    QFETCH(int, timeout);
    Rig r;
    r.io.openable = {1};
    r.io.getbaudOverride = 0;
    // The result is not checked, because the row with 56000 is meant to be refused.
    if (openRate) r.comm->OpenComm(1, openRate);
    r.io.clearCalls();
    QSignalSpy spy(r.comm.get(), &cComm::OnSend);
    r.comm->SendData(bytes({0x55}));
    // Index 2 is the SetWriteTimeouts before the write, in the order that sendDataTimeouts pins.
    QCOMPARE(r.io.calls.at(2).args, std::vector<int>{timeout});
    QCOMPARE(spy.count(), 1);
}

// Forty ticks that read nothing must not start a burst.
void TestCComm::noOnCommWithoutBytes() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.clock.advance(2000);
    QVERIFY(r.onCommAt.empty());
    QVERIFY(r.comm->IsIdle());
    QCOMPARE(r.comm->LastReadCount(), 0);
}

void TestCComm::splitReplyIsOneBurst() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);                                    // ticks at 50, 100, 150, ...
    r.clock.at(40, [&] { r.io.feed(1, bytes({0x00, 0x03, 0x02})); });          // read at 50
    r.clock.at(140, [&] { r.io.feed(1, bytes({0x00, 0x01, 0x44, 0x1E})); });   // read at 150, 100 ms later
    r.clock.advance(1000);
    // The bytes read at 150 restart the gap, which is then 50 at 200, exactly 100 at 250 and 150
    // at 300. The gap must be more than 100, so OnComm comes at 300, once for both parts.
    QCOMPARE(r.onCommAt, Times{300});
    QCOMPARE(r.comm->DataLen(), 7);
    QCOMPARE(r.comm->GetData(), bytes({0x00, 0x03, 0x02, 0x00, 0x01, 0x44, 0x1E}));
    QCOMPARE(r.comm->DataLen(), 0);
}

// A burst ends when the time since the last read that brought bytes is greater than QuietGap. With
// ticks 50 ms apart this is the third tick after that read. IsIdle is false from the read until
// OnComm.
void TestCComm::onCommOnThirdTickStrictGap() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.io.feed(1, bytes({0xAA}));
    r.clock.advance(50);   // read at 50
    QVERIFY(!r.comm->IsIdle());
    r.clock.advance(100);   // ticks at 100 (gap 50) and 150 (gap exactly 100)
    QVERIFY(r.onCommAt.empty());
    QVERIFY(!r.comm->IsIdle());
    r.clock.advance(50);   // 200: gap 150
    QCOMPARE(r.onCommAt, Times{200});
    QVERIFY(r.comm->IsIdle());
    r.clock.advance(1000);
    QCOMPARE(r.onCommAt.size(), std::size_t(1));   // one per burst
}

void TestCComm::gapBoundaryWithDrivenTicks_data() {
    QTest::addColumn<int>("gap");
    QTest::addColumn<bool>("raised");
    QTest::newRow("1") << 1 << false;
    QTest::newRow("99") << 99 << false;
    QTest::newRow("100") << 100 << false;
    QTest::newRow("101") << 101 << true;
    QTest::newRow("5000") << 5000 << true;
}

void TestCComm::gapBoundaryWithDrivenTicks() {
    QFETCH(int, gap);
    QFETCH(bool, raised);
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    // Must follow OpenComm, which starts the timer. Emitting tick by hand allows gaps such as 99
    // and 101, which a 50 ms timer can't produce.
    r.timer->setEnabled(false);   // ticks are driven by hand
    r.clock.advance(37);
    r.io.feed(1, bytes({1, 2}));
    emit r.timer->tick();   // reads, gap 0: nothing
    QVERIFY(r.onCommAt.empty());
    r.clock.advance(std::uint64_t(gap));
    emit r.timer->tick();
    QCOMPARE(r.onCommAt.size(), std::size_t(raised ? 1 : 0));
    QCOMPARE(r.comm->IsIdle(), raised);
}

void TestCComm::twoRepliesTwoOnComm() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.clock.at(10, [&] { r.io.feed(1, bytes({1, 2, 3})); });   // read at 50, OnComm at 200
    // Relies on the fake clock running this callback before the tick due at the same time. If the
    // bytes were read at 450 instead, OnComm would come at 600.
    r.clock.at(400, [&] { r.io.feed(1, bytes({4, 5})); });     // read at 400, OnComm at 550
    r.clock.advance(1000);
    QCOMPARE(r.onCommAt, (Times{200, 550}));
    // OnComm does not empty the buffer, so bytes nobody has taken stay in front of those of the
    // next burst.
    QCOMPARE(r.comm->GetData(), bytes({1, 2, 3, 4, 5}));
}

// One tick reads at most 1024 bytes, so 1500 take two: 1024 at 50 and the remaining 476 at 100.
// The gap counts from the second read, which puts OnComm at 250.
void TestCComm::longReplyReadInChunks() {
    Rig r;
    r.io.openable = {1};
    r.io.recordReads = true;
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    const ByteArray data = pattern(1500);
    r.io.feed(1, data);
    r.clock.advance(50);
    QCOMPARE(r.comm->LastReadCount(), 1024);
    QCOMPARE(r.comm->DataLen(), 1024);
    r.clock.advance(50);
    QCOMPARE(r.comm->LastReadCount(), 476);
    QCOMPARE(r.comm->DataLen(), 1500);
    r.clock.advance(1000);
    QCOMPARE(r.onCommAt, Times{250});
    QCOMPARE(r.comm->GetData(), data);
    for (const auto& c : r.io.calls)
        if (c.op == "read") QCOMPARE(c.args, std::vector<int>{1024});
}

// With nothing received, GetData gives one byte and not an empty array. Callers have to look at
// DataLen to know whether there is data.
void TestCComm::getDataFreshObject() {
    Rig r;
    QCOMPARE(r.comm->GetData(), bytes({0}));
    QCOMPARE(r.comm->DataLen(), 0);
    QVERIFY(r.comm->IsIdle());
}

// GetData sets the length to 0 but leaves the buffer content. A call at length 0 returns the first
// buffer byte, which is why 0xAB comes again, and 0x11 after it has been overwritten.
void TestCComm::getDataTwiceGivesStaleByte() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.io.feed(1, bytes({0xAB, 0xCD, 0xEF}));
    r.clock.advance(300);
    QCOMPARE(r.comm->GetData(), bytes({0xAB, 0xCD, 0xEF}));
    QCOMPARE(r.comm->GetData(), bytes({0xAB}));
    QCOMPARE(r.comm->DataLen(), 0);

    // The next bytes are written over the buffer from its start.
    r.io.feed(1, bytes({0x11}));
    r.clock.advance(300);
    QCOMPARE(r.comm->GetData(), bytes({0x11}));
    QCOMPARE(r.comm->GetData(), bytes({0x11}));
}

void TestCComm::getDataBeforeOnComm() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.io.feed(1, bytes({7, 8, 9}));
    r.clock.advance(60);
    QCOMPARE(r.comm->GetData(), bytes({7, 8, 9}));
    QVERIFY(!r.comm->IsIdle());   // GetData leaves the burst pending
    r.clock.advance(500);
    QCOMPARE(r.onCommAt, Times{200});
    // The data was already taken at 60, so OnComm at 200 finds the length at 0 and this is the
    // leftover first byte. A listener can't take OnComm as proof of unread bytes.
    QCOMPARE(r.comm->GetData(), bytes({7}));
}

void TestCComm::onCommAfterCloseDuringBurst() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.io.feed(1, bytes({0x42, 0x43}));
    r.clock.advance(60);   // read at 50
    r.comm->CloseComm();
    r.clock.advance(500);
    // The ticks after the close read nothing more, and the gap still counts from the read at 50,
    // so the burst ends on time and its bytes remain available.
    QCOMPARE(r.onCommAt, Times{200});
    QCOMPARE(r.comm->GetData(), bytes({0x42, 0x43}));
}

void TestCComm::failedReadCountsAsNothing() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.comm->CloseComm();   // the fake reads a closed port as an error
    r.io.feed(1, bytes({1, 2, 3}));
    r.clock.advance(500);
    // The read's error code is kept here as it came, but must not be added to the length or start
    // a burst.
    QVERIFY(r.comm->LastReadCount() < 0);
    QCOMPARE(r.comm->DataLen(), 0);
    QVERIFY(r.onCommAt.empty());
    QVERIFY(r.comm->IsIdle());
}

void TestCComm::fullReceiveBufferDrops() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    const ByteArray data = pattern(30000, 3);
    r.io.feed(1, data);
    // 29 * 1024 is 29696, which leaves 304 for the tick at 1500. Reading goes on with the buffer
    // full, so the port layer is emptied and the excess is counted as dropped.
    r.clock.advance(30 * 50);   // 29 full reads and one of 304
    QCOMPARE(r.io.pending(1), std::size_t(0));
    QCOMPARE(r.comm->DataLen(), cComm::kRecvBuffSize);
    QCOMPARE(r.comm->DroppedBytes(), std::uint64_t(30000 - cComm::kRecvBuffSize));
    QVERIFY(r.onCommAt.empty());
    r.clock.advance(150);
    // Reads whose bytes are dropped still restart the gap. The last one is at 1500, so OnComm
    // comes 150 ms later.
    QCOMPARE(r.onCommAt, Times{1650});   // the burst still ends
    // The oldest bytes are kept; what arrives after the buffer is full is lost.
    QCOMPARE(r.comm->GetData(), ByteArray(data.begin(), data.begin() + cComm::kRecvBuffSize));

    // The next burst is collected normally.
    r.io.feed(1, bytes({9, 8, 7}));
    r.clock.advance(300);
    QCOMPARE(r.onCommAt.size(), std::size_t(2));
    QCOMPARE(r.comm->GetData(), bytes({9, 8, 7}));
    // The drop count is a running total: neither GetData nor a new burst resets it.
    QCOMPARE(r.comm->DroppedBytes(), std::uint64_t(30000 - cComm::kRecvBuffSize));
}

// The gap is a difference of 32-bit readings and has to be right modulo 2^32. In the second row
// the read at 50 has the reading 0xFFFFFFFA and the check at 200 has 144; the unsigned difference
// is 150, so the gap has passed. The last row crosses from 0x7FFFFFFF to 0x80000000, where a
// signed comparison would go wrong.
void TestCComm::tickCounterWrap_data() {
    QTest::addColumn<quint32>("startTick");
    QTest::newRow("wraps before the read") << quint32(0xFFFFFFF0u);
    QTest::newRow("read just before the wrap") << quint32(0xFFFFFFFFu - 55);
    QTest::newRow("wraps between checks") << quint32(0xFFFFFFFFu - 120);
    QTest::newRow("read at the last reading") << quint32(0xFFFFFFFFu - 50);
    QTest::newRow("sign change") << quint32(0x7FFFFFFFu - 60);
}

void TestCComm::tickCounterWrap() {
    QFETCH(quint32, startTick);
    Rig r(startTick);
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.io.feed(1, bytes({1}));
    r.clock.advance(150);   // read at 50; gap exactly 100 at 150
    QVERIFY(r.onCommAt.empty());
    r.clock.advance(1000);
    // The recorded times are simulated milliseconds from 0, not tick readings, so 200 holds for
    // every start tick.
    QCOMPARE(r.onCommAt, Times{200});
}

// Listeners are called directly, in connection order. The first takes the data, so the second
// already sees a length of 0; both are done before the clock's advance returns.
void TestCComm::listenersRunInsideTickInOrder() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    QStringList order;
    ByteArray takenAtOnce;
    QObject::connect(r.comm.get(), &cComm::OnComm, [&] {
        order << "first";
        takenAtOnce = r.comm->GetData();
    });
    QObject::connect(r.comm.get(), &cComm::OnComm, [&] { order << "second" << QString::number(r.comm->DataLen()); });
    r.io.feed(1, bytes({5, 6}));
    r.clock.advance(200);   // OnComm inside the tick at 200
    QCOMPARE(order, (QStringList{"first", "second", "0"}));
    QCOMPARE(takenAtOnce, bytes({5, 6}));
}

// A listener may destroy the object that is raising the signal, so neither the tick handler nor
// SendData may touch a member after raising it.
void TestCComm::listenerMayReleaseTheObject() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    // Released while it raises OnComm, inside the polling tick.
    QObject::connect(r.comm.get(), &cComm::OnComm, [&] { r.comm.reset(); });
    r.io.feed(1, bytes({1}));
    r.clock.advance(300);
    QVERIFY(!r.comm);
    // The recorder of Rig was connected first and ran before the listener that destroys the
    // object.
    QCOMPARE(r.onCommAt, Times{200});
    QVERIFY(!r.timer->isEnabled());
    QVERIFY(!r.io.isOpen(1));
    r.timer->setEnabled(true);
    r.clock.advance(300);   // the timer no longer reaches it

    // Released while it raises OnSend.
    Rig s;
    QObject::connect(s.comm.get(), &cComm::OnSend, [&] { s.comm.reset(); });
    s.comm->SendData(bytes({2}));
    QVERIFY(!s.comm);
}

// Needs no GUI, and no event loop has to run: simulated time moves only when a test advances the
// clock.
QTEST_GUILESS_MAIN(TestCComm)
#include "test_ccomm.moc"
