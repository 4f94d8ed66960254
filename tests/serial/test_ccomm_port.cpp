// The serial port object on simulated time: creation and the timer it is
// lent, open/configure/close, the port list and the write path.
#include "CCommRig.h"

// Drives cComm through a fake port layer that logs each operation and a fake clock that moves only
// when told to, so both the order of port calls and the timer's due times can be compared exactly.
// The Rig supplies the clock, port layer, timer and bound object. Tests usually make some port
// numbers openable, call the object, then check the logged calls, the fake's state and
// PortSetting(). Many clear the log after the opening step, because later checks index into it
// from zero. The _data functions hold the expected results as tables, one row per run of the test
// they belong to.
class TestCCommPort : public QObject {
    Q_OBJECT
private slots:
    // Lets QSignalSpy store the ByteArray that OnSend carries and give it back through
    // value<ByteArray>().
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
};

void TestCCommPort::freshObject() {
    Rig r;
    const CommSetting& s = r.comm->PortSetting();
    QVERIFY(!s.PortOpen);
    // Port 1 and code 12 (9600) stand in the settings before any open. CloseComm() and SendData()
    // use them as they are, which closeNeverOpened and sendDataOnClosedPort rely on.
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

// Built without the Rig, so that the timer can be given another interval and be running before
// InitObject sees it. The object is declared last and is therefore destroyed before the timer,
// port layer and clock it uses.
void TestCCommPort::initObjectStopsAndSetsTimer() {
    FakeClock clock;
    FakePortLayer io;
    auto t = clock.createFakeTimer();
    t->setInterval(300);
    t->setEnabled(true);
    cComm comm(io, clock);
    comm.InitObject(*t);
    QVERIFY(!t->isEnabled());
    QCOMPARE(t->interval(), 50);
    io.recordReads = true;
    clock.advance(1000);
    QCOMPARE(io.count("read"), 0);   // stays stopped until an open succeeds
}

// Binding a timer must drop the earlier connection, whether to another timer or to the same one.
// 500 ms at 50 ms gives 10 reads; a doubled connection would give 20, and the old timer at 10 ms
// would add 50 more.
void TestCCommPort::initObjectReplacesBinding() {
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

void TestCCommPort::destructionStopsTimerClosesAndUnbinds() {
    Rig r;
    r.io.openable = {7};
    QCOMPARE(r.comm->OpenComm(7, 9600), 0);
    r.io.clearCalls();
    r.comm.reset();
    QVERIFY(!r.timer->isEnabled());
    // The destructor closes the port number it last opened, and does nothing else to the port
    // layer.
    QCOMPARE(ops(r.io), QStringList{"close"});
    QCOMPARE(r.io.calls[0].port, 7);
    QVERIFY(!r.io.isOpen(7));

    // The timer outlives the object and can be started again by its owner, so the connection has
    // to be gone as well as the timer stopped.
    r.io.recordReads = true;
    r.timer->setEnabled(true);
    r.clock.advance(500);   // ticks reach nobody
    QCOMPARE(r.io.count("read"), 0);
}

void TestCCommPort::timerGoneBeforeObject() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    // The fake port layer has its own pointer to the timer, for noting its state at each open, so
    // it is cleared before the timer is destroyed.
    r.io.timer = nullptr;
    r.timer.reset();
    r.comm->CloseComm();
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);   // opens without a timer to start
    r.comm.reset();                           // and goes away without touching it
    QVERIFY(!r.io.isOpen(1));
}

// Result codes: 0 opened, 1 the port was refused, 2 this object already has a port open, 3 the
// rate is not in the table. Codes 2 and 3 are settled before the port layer or the timer is
// touched, so their call lists are empty.
void TestCCommPort::openResult_data() {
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

    const QStringList okCalls{"open", "ioctl", "flowctrl", "DTR", "RTS", "getbaud", "SetWriteTimeouts"};
    QTest::newRow("0 opened") << false << false << 4 << 19200 << true << 0 << true << true << 4 << 13 << true
                              << okCalls;
    QTest::newRow("0 opened, timer was running")
        << false << true << 4 << 9600 << true << 0 << true << true << 4 << 12 << true << okCalls;
    // A refused port is still closed, and the settings keep the number and rate that were tried.
    // The timer is stopped for the attempt and restarted only on success.
    QTest::newRow("1 refused, timer was stopped") << false << false << 6 << 9600 << false << 1 << false << false << 6
                                                  << 12 << false << QStringList{"open", "close"};
    QTest::newRow("1 refused, timer was running") << false << true << 6 << 115200 << false << 1 << false << true << 6
                                                  << 16 << false << QStringList{"open", "close"};
    // The open port wins over whatever is asked for: settings stay at port 2, code 12. The next
    // row shows that this check comes before the rate check, since 56000 gives 2 here and not 3.
    QTest::newRow("2 already open") << true << true << 5 << 19200 << true << 2 << true << false << 2 << 12 << true
                                    << QStringList{};
    QTest::newRow("2 already open, unknown rate")
        << true << true << 5 << 56000 << true << 2 << true << false << 2 << 12 << true << QStringList{};
    // An unknown rate stores the new port number and code -1 although nothing is opened.
    // sendDataUnknownRate shows what a later send makes of that code.
    QTest::newRow("3 rate 56000, timer running")
        << false << true << 5 << 56000 << true << 3 << true << false << 5 << -1 << false << QStringList{};
    QTest::newRow("3 rate 43000, timer stopped")
        << false << false << 5 << 43000 << true << 3 << false << false << 5 << -1 << false << QStringList{};
}

void TestCCommPort::openResult() {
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
    // Port 2 can be opened in every row, for the alreadyOpen step; the port under test is added
    // only where its row says so.
    if (openable) r.io.openable.insert(port);
    if (alreadyOpen) QCOMPARE(r.comm->OpenComm(2, 9600), 0);
    r.timer->setEnabled(timerBefore);
    r.clock.advance(20);   // so a restart shows in the due time
    const std::uint64_t dueBefore = r.timer->due();
    r.io.clearCalls();
    r.io.timerAtOpen.clear();

    QCOMPARE(r.comm->OpenComm(port, rate), result);
    QCOMPARE(r.timer->isEnabled(), timerAfter);
    // With the timer started at 0 it is due at 50. An open at 20 restarts it, moving the due time
    // to 70, while results 2 and 3 leave it at 50. A stopped timer has no due time worth
    // comparing.
    if (timerAfter) QCOMPARE(r.timer->due() != dueBefore, timerTouched);
    QCOMPARE(r.comm->PortSetting().PortNo, portNo);
    QCOMPARE(int(r.comm->PortSetting().BaudCode), baudCode);
    QCOMPARE(r.comm->PortOpen(), portOpen);
    QCOMPARE(ops(r.io), calls);
    // The fake notes the timer's state at each open, so this proves polling was off during the
    // attempt. Rows with no open call have nothing to check.
    for (bool enabledAtOpen : r.io.timerAtOpen) QVERIFY(!enabledAtOpen);
    for (const auto& c : r.io.calls) QCOMPARE(c.port, port);
    QCOMPARE(r.io.isOpen(port), result == 0);
}

void TestCCommPort::openAt9600UsesDefaults() {
    Rig r;
    r.io.openable = {3};
    QCOMPARE(r.comm->OpenComm(3, 9600), 0);
    // The order matters to the last two steps: the standing write timeout is worked out from the
    // rate the port reports, so getbaud has to come before SetWriteTimeouts.
    QCOMPARE(ops(r.io), (QStringList{"open", "ioctl", "flowctrl", "DTR", "RTS", "getbaud", "SetWriteTimeouts"}));
    QCOMPARE(r.io.calls[1].args, (std::vector<int>{12, kSioMode8N1}));   // baud code, mode word
    QCOMPARE(r.io.calls[2].args, (std::vector<int>{0}));                 // no flow control
    QCOMPARE(r.io.calls[3].args, (std::vector<int>{1}));                 // DTR on
    QCOMPARE(r.io.calls[4].args, (std::vector<int>{1}));                 // RTS on
    QCOMPARE(r.io.calls[6].args, (std::vector<int>{100}));               // standing write timeout
    QCOMPARE(r.io.writeTimeout(3), 100);
    QCOMPARE(r.timer->interval(), 50);
}

// Each row fails one step later than the row before. Configuration stops at the first failure, and
// the port that did open is closed again.
void TestCCommPort::configFailure_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("ioctl") << "ioctl" << QStringList{"open", "ioctl", "close"};
    QTest::newRow("flowctrl") << "flowctrl" << QStringList{"open", "ioctl", "flowctrl", "close"};
    QTest::newRow("DTR") << "DTR" << QStringList{"open", "ioctl", "flowctrl", "DTR", "close"};
    QTest::newRow("RTS") << "RTS" << QStringList{"open", "ioctl", "flowctrl", "DTR", "RTS", "close"};
}

void TestCCommPort::configFailure() {
    QFETCH(QString, failing);
    QFETCH(QStringList, calls);
    Rig r;
    r.io.openable = {2};
    r.timer->setEnabled(true);
    r.io.failOp[failing.toStdString()] = SIO_BADPARM;
    // A failed configuration gives the same result as a refused port, so callers cannot tell them
    // apart from the code.
    QCOMPARE(r.comm->OpenComm(2, 9600), 1);
    QCOMPARE(ops(r.io), calls);
    QVERIFY(!r.comm->PortOpen());
    QVERIFY(!r.io.isOpen(2));
    QVERIFY(!r.timer->isEnabled());
    // The fake answers -1 for a port on which no write timeout has been set.
    QCOMPARE(r.io.writeTimeout(2), -1);   // the standing timeout was never set

    // The object is not stuck: the next attempt opens.
    r.io.failOp.clear();
    QCOMPARE(r.comm->OpenComm(2, 9600), 0);
    QVERIFY(r.timer->isEnabled());
}

void TestCCommPort::standingWriteTimeout_data() {
    QTest::addColumn<int>("openRate");
    QTest::addColumn<int>("reportedRate");   // what the rate query answers; 0 = unknown
    QTest::addColumn<int>("timeout");
    // These rows all expect 100, which is the lower limit: even at 50 the formula gives 1000/50 =
    // 20, times 3 = 60, and at 9600 it rounds to 0.
    for (int code = 0; code < 20; ++code) {
        const int rate = Global::GetBaudRateOfCode(code);
        QTest::addRow("table rate %d", rate) << rate << rate << 100;
    }
    // Odd rates only a port layer could report: 1000/r rounded half to even, x3.
    QTest::newRow("16: 62.5 -> 62") << 9600 << 16 << 186;
    // Opened at 9600 in these rows, which alone would give 100, so a result of 429 shows that the
    // reported rate decides and not the requested one.
    QTest::newRow("7: 142.9 -> 143") << 9600 << 7 << 429;
    QTest::newRow("3: 333.3 -> 333") << 9600 << 3 << 999;
    QTest::newRow("1") << 9600 << 1 << 3000;
    QTest::newRow("unknown at 50") << 50 << 0 << 100;
    QTest::newRow("unknown at 9600") << 9600 << 0 << 100;
}

void TestCCommPort::standingWriteTimeout() {
    QFETCH(int, openRate);
    QFETCH(int, reportedRate);
    QFETCH(int, timeout);
    Rig r;
    r.io.openable = {1};
    // The override replaces the fake's answer to getbaud, so the reported rate can differ from the
    // one the port was opened with.
    r.io.getbaudOverride = reportedRate;
    QCOMPARE(r.comm->OpenComm(1, openRate), 0);
    QCOMPARE(r.io.writeTimeout(1), timeout);
}

// CloseComm() does not look at PortOpen first: both calls reach the port layer, with the default
// port number 1, and the object stays closed.
void TestCCommPort::closeNeverOpened() {
    Rig r;
    r.comm->CloseComm();
    QVERIFY(!r.comm->PortOpen());
    r.comm->CloseComm();
    QCOMPARE(ops(r.io), (QStringList{"close", "close"}));
    QCOMPARE(r.io.calls[0].port, 1);
    QCOMPARE(r.io.calls[1].port, 1);
    QVERIFY(!r.timer->isEnabled());
}

void TestCCommPort::closeLeavesTimerRunningReopenStopsItDuringAttempt() {
    Rig r;
    r.io.openable = {4};
    QCOMPARE(r.comm->OpenComm(4, 9600), 0);
    r.comm->CloseComm();
    QVERIFY(!r.comm->PortOpen());
    QVERIFY(!r.io.isOpen(4));
    // Polling goes on after a close so that a burst already received can still end in OnComm;
    // onCommAfterCloseDuringBurst in the receive tests depends on it.
    QVERIFY(r.timer->isEnabled());
    QCOMPARE(r.comm->PortSetting().PortNo, 4);
    QCOMPARE(int(r.comm->PortSetting().BaudCode), 12);

    r.io.timerAtOpen.clear();
    r.clock.advance(30);
    QCOMPARE(r.comm->OpenComm(4, 19200), 0);
    QCOMPARE(r.io.timerAtOpen, std::vector<bool>{false});
    QVERIFY(r.timer->isEnabled());
    // Without a restart the running timer would be due at 50; opened at 30, it has to be due at
    // 80.
    QCOMPARE(r.timer->due(), r.clock.now() + 50);   // the full interval from the open
}

// The scan tries numbers 1 to 100, so 101 is not found although it could be opened. Found ports
// are packed at the front in rising order, the rest is zero, and the return value is how many were
// found.
void TestCCommPort::portListFindsOpenablePorts() {
    Rig r;
    r.io.openable = {3, 5, 101};
    // Three old entries show that the list is resized and overwritten, not appended to.
    std::vector<std::int32_t> list{9, 9, 9};
    QCOMPARE(r.comm->GetComPortList(list), 2);
    QCOMPARE(list.size(), std::size_t(100));
    QCOMPARE(list[0], 3);
    QCOMPARE(list[1], 5);
    for (std::size_t i = 2; i < list.size(); ++i) QCOMPARE(list[i], 0);

    QCOMPARE(r.io.calls.size(), std::size_t(200));
    for (int p = 1; p <= 100; ++p) {   // each number opened, then closed, once, in order
        // Two calls per number: port 3, for example, has its open at index 4 and its close at
        // index 5. Refused numbers are closed too, which is why there are 200 calls.
        const auto& o = r.io.calls[std::size_t(2 * (p - 1))];
        const auto& c = r.io.calls[std::size_t(2 * (p - 1) + 1)];
        QCOMPARE(QString::fromStdString(o.op), QString("open"));
        QCOMPARE(o.port, p);
        QCOMPARE(QString::fromStdString(c.op), QString("close"));
        QCOMPARE(c.port, p);
    }
    QVERIFY(!r.io.isOpen(3));
    QVERIFY(!r.io.isOpen(5));

    r.io.openable.clear();
    QCOMPARE(r.comm->GetComPortList(list), 0);
    QCOMPARE(list, std::vector<std::int32_t>(100, 0));
}

void TestCCommPort::portListWithOwnPortOpen() {
    Rig r;
    r.io.openable = {3, 5};
    QCOMPARE(r.comm->OpenComm(3, 9600), 0);
    // Drops the calls of the first open, so that the counts below belong to the scan alone.
    r.io.clearCalls();
    std::vector<std::int32_t> list;
    // Port 3 is held, so it does not open again; it is closed like every number.
    QCOMPARE(r.comm->GetComPortList(list), 1);
    QCOMPARE(list[0], 5);
    QCOMPARE(r.io.count("close", 3), 1);
    QCOMPARE(r.io.count("open", 3), 1);
    QVERIFY(r.comm->PortOpen());
    QVERIFY(!r.io.isOpen(3));
}

void TestCCommPort::sendDataTimeouts_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("timeout");
    // The expected values follow 512000 / rate, rounded, with a lower limit of 512. At 300 that is
    // 1706.7, so 1707; at 600 it is 853.3, so 853; at 1200 it would be 427, so the limit applies
    // from there on.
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

void TestCCommPort::sendDataTimeouts() {
    QFETCH(int, rate);
    QFETCH(int, timeout);
    Rig r;
    r.io.openable = {2};
    QCOMPARE(r.comm->OpenComm(2, rate), 0);
    r.io.clearCalls();

    // Starts at -2 because -1 is a value the fake itself returns; if OnSend never came, the check
    // at the end would still fail.
    int timeoutAtOnSend = -2;
    QObject::connect(r.comm.get(), &cComm::OnSend, [&] { timeoutAtOnSend = r.io.writeTimeout(2); });
    QSignalSpy spy(r.comm.get(), &cComm::OnSend);
    const ByteArray frame = bytes({0x00, 0x03, 0x00, 0x3C, 0x00, 0x01, 0x44, 0x1E});
    r.comm->SendData(frame);

    // The current timeout is read first so it can be put back after the write. In between it is
    // raised to suit the rate, since the standing 100 ms is too short for a long frame on a slow
    // line.
    QCOMPARE(ops(r.io), (QStringList{"GetWriteTimeouts", "getbaud", "SetWriteTimeouts", "write", "SetWriteTimeouts"}));
    QCOMPARE(r.io.calls[2].args, std::vector<int>{timeout});
    QCOMPARE(r.io.calls[3].args, std::vector<int>{8});
    QCOMPARE(r.io.calls[3].data, frame);
    QCOMPARE(r.io.calls[4].args, std::vector<int>{100});   // the standing timeout is back
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<ByteArray>(), frame);
    QCOMPARE(timeoutAtOnSend, 100);   // OnSend comes after the restore
}

// SendData does not check for an open port. The write goes to the port layer with the default
// number 1, and OnSend reports the frame regardless of the outcome.
void TestCCommPort::sendDataOnClosedPort() {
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

// With the rate query answering 0, the rate comes from the stored baud code instead: 300 still
// gives 1707. Code -1 has no rate, so the lower limit of 512 is used; a fresh object has code 12,
// 9600, which gives 512 as well.
void TestCCommPort::sendDataUnknownRate_data() {
    QTest::addColumn<int>("openRate");   // 0: never opened; 56000: a refused rate left code -1
    QTest::addColumn<int>("timeout");
    QTest::newRow("at 300") << 300 << 1707;
    QTest::newRow("at 50") << 50 << 10240;
    QTest::newRow("at 9600") << 9600 << 512;
    QTest::newRow("code -1") << 56000 << 512;
    QTest::newRow("never opened") << 0 << 512;
}

void TestCCommPort::sendDataUnknownRate() {
    QFETCH(int, openRate);
    QFETCH(int, timeout);
    Rig r;
    r.io.openable = {1};
    r.io.getbaudOverride = 0;
    // The result is not checked, because the 56000 row is meant to be refused with 3.
    if (openRate) r.comm->OpenComm(1, openRate);
    r.io.clearCalls();
    QSignalSpy spy(r.comm.get(), &cComm::OnSend);
    r.comm->SendData(bytes({0x55}));
    // Index 2 is the first SetWriteTimeouts, after GetWriteTimeouts and getbaud.
    QCOMPARE(r.io.calls.at(2).args, std::vector<int>{timeout});
    QCOMPARE(spy.count(), 1);
}

void TestCCommPort::sendDataResult_data() {
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("failure");   // the write's result instead of success, 0: none
    QTest::addColumn<int>("writeLimit");
    QTest::addColumn<int>("result");
    QTest::newRow("all 8 bytes") << true << 0 << -1 << 8;
    // A short write is not continued: SendData returns 3 and leaves the other five bytes to the
    // caller.
    QTest::newRow("3 of 8 bytes") << true << 0 << 3 << 3;
    QTest::newRow("device gone") << true << int(SIO_HANGUP) << -1 << int(SIO_HANGUP);
    QTest::newRow("timed out") << true << int(SIO_TIMEOUT) << -1 << int(SIO_TIMEOUT);
    QTest::newRow("port closed") << false << 0 << -1 << int(SIO_NOTOPEN);
}

void TestCCommPort::sendDataResult() {
    QFETCH(bool, open);
    QFETCH(int, failure);
    QFETCH(int, writeLimit);
    QFETCH(int, result);
    Rig r;
    r.io.openable = {2};
    QCOMPARE(r.comm->OpenComm(2, 9600), 0);
    // Closed after a successful open, so the settings still name port 2 and the write is refused
    // there.
    if (!open) r.comm->CloseComm();
    if (failure) r.io.failOp["write"] = failure;
    r.io.writeLimit = writeLimit;
    QSignalSpy spy(r.comm.get(), &cComm::OnSend);
    const ByteArray frame = pattern(8);
    QCOMPARE(r.comm->SendData(frame), result);
    // OnSend in every case, with the whole frame that was handed over.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<ByteArray>(), frame);
    QCOMPARE(r.io.writeTimeout(2), 100);   // the standing timeout is back in every case
}

QTEST_GUILESS_MAIN(TestCCommPort)
#include "test_ccomm_port.moc"
