// The serial port object on simulated time: the quiet-gap receive, OnComm
// and GetData.
#include "CCommRig.h"

// Feeds bytes to a fake port and moves a fake clock to check when they are read, when OnComm comes
// and what GetData returns. The timer ticks every 50 ms; a tick first reads what is waiting, then
// compares the time since the last read that brought bytes with the quiet gap of 100 ms. OnComm is
// raised once when that time is greater than 100, which on regular ticks means 150 ms after the
// last read. The buffer is separate from this: it keeps growing across bursts until GetData
// empties it. Rig notes the time of each OnComm in onCommAt.
class TestCCommReceive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<ByteArray>(); }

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

void TestCCommReceive::noOnCommWithoutBytes() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    // Forty ticks with nothing to read: silence alone does not raise OnComm, a burst must have
    // begun.
    r.clock.advance(2000);
    QVERIFY(r.onCommAt.empty());
    QVERIFY(r.comm->IsIdle());
    QCOMPARE(r.comm->LastReadCount(), 0);
}

void TestCCommReceive::splitReplyIsOneBurst() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);                                    // ticks at 50, 100, 150, ...
    r.clock.at(40, [&] { r.io.feed(1, bytes({0x00, 0x03, 0x02})); });          // read at 50
    r.clock.at(140, [&] { r.io.feed(1, bytes({0x00, 0x01, 0x44, 0x1E})); });   // read at 150, 100 ms later
    r.clock.advance(1000);
    // The second part restarts the gap at 150. The ticks at 200 and 250 see 50 and 100, which is
    // not enough, and 300 sees 150.
    QCOMPARE(r.onCommAt, Times{300});
    QCOMPARE(r.comm->DataLen(), 7);
    QCOMPARE(r.comm->GetData(), bytes({0x00, 0x03, 0x02, 0x00, 0x01, 0x44, 0x1E}));
    QCOMPARE(r.comm->DataLen(), 0);
}

void TestCCommReceive::onCommOnThirdTickStrictGap() {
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

void TestCCommReceive::gapBoundaryWithDrivenTicks_data() {
    QTest::addColumn<int>("gap");
    QTest::addColumn<bool>("raised");
    QTest::newRow("1") << 1 << false;
    QTest::newRow("99") << 99 << false;
    QTest::newRow("100") << 100 << false;
    QTest::newRow("101") << 101 << true;
    QTest::newRow("5000") << 5000 << true;
}

// Ticks sent by hand allow gaps that are no multiple of 50 ms, so the limit itself can be tested:
// 100 must stay quiet and 101 must raise OnComm.
void TestCCommReceive::gapBoundaryWithDrivenTicks() {
    QFETCH(int, gap);
    QFETCH(bool, raised);
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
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

void TestCCommReceive::twoRepliesTwoOnComm() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.clock.at(10, [&] { r.io.feed(1, bytes({1, 2, 3})); });   // read at 50, OnComm at 200
    r.clock.at(400, [&] { r.io.feed(1, bytes({4, 5})); });     // read at 400, OnComm at 550
    r.clock.advance(1000);
    QCOMPARE(r.onCommAt, (Times{200, 550}));
    // Nobody called GetData after the first OnComm, so the second burst was added behind the
    // first.
    QCOMPARE(r.comm->GetData(), bytes({1, 2, 3, 4, 5}));
}

void TestCCommReceive::longReplyReadInChunks() {
    Rig r;
    r.io.openable = {1};
    r.io.recordReads = true;
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    const ByteArray data = pattern(1500);
    r.io.feed(1, data);
    r.clock.advance(50);
    // A tick makes one read of at most 1024 bytes, so 1500 bytes take two ticks, 1024 and then
    // 476. The last read is at 100, which puts OnComm at 250.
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

void TestCCommReceive::getDataFreshObject() {
    Rig r;
    // GetData returns at least one byte even when nothing has been received; in a fresh object
    // that byte is 0. DataLen() is what tells an empty buffer from a real byte.
    QCOMPARE(r.comm->GetData(), bytes({0}));
    QCOMPARE(r.comm->DataLen(), 0);
    QVERIFY(r.comm->IsIdle());
}

void TestCCommReceive::getDataTwiceGivesStaleByte() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.io.feed(1, bytes({0xAB, 0xCD, 0xEF}));
    r.clock.advance(300);
    QCOMPARE(r.comm->GetData(), bytes({0xAB, 0xCD, 0xEF}));
    // GetData resets the length but does not wipe the buffer, so a call with nothing new returns
    // the old first byte.
    QCOMPARE(r.comm->GetData(), bytes({0xAB}));
    QCOMPARE(r.comm->DataLen(), 0);

    // The next bytes are written over the buffer from its start.
    r.io.feed(1, bytes({0x11}));
    r.clock.advance(300);
    QCOMPARE(r.comm->GetData(), bytes({0x11}));
    QCOMPARE(r.comm->GetData(), bytes({0x11}));
}

void TestCCommReceive::getDataBeforeOnComm() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.io.feed(1, bytes({7, 8, 9}));
    r.clock.advance(60);
    QCOMPARE(r.comm->GetData(), bytes({7, 8, 9}));
    QVERIFY(!r.comm->IsIdle());   // GetData leaves the burst pending
    r.clock.advance(500);
    QCOMPARE(r.onCommAt, Times{200});
    // The bytes were taken at 60, before the burst ended, so OnComm comes with an empty buffer and
    // GetData gives the old first byte, 7.
    QCOMPARE(r.comm->GetData(), bytes({7}));
}

void TestCCommReceive::onCommAfterCloseDuringBurst() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.io.feed(1, bytes({0x42, 0x43}));
    r.clock.advance(60);   // read at 50
    r.comm->CloseComm();
    r.clock.advance(500);
    // Reads on the closed port fail, and a failed read does not restart the gap, so OnComm comes
    // at 200 just as it would with the port open.
    QCOMPARE(r.onCommAt, Times{200});
    QCOMPARE(r.comm->GetData(), bytes({0x42, 0x43}));
}

void TestCCommReceive::failedReadCountsAsNothing() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.comm->CloseComm();   // the fake reads a closed port as an error
    r.io.feed(1, bytes({1, 2, 3}));
    r.clock.advance(500);
    // The error code itself is kept as the last read count, while the buffer, the gap and the idle
    // state are left alone.
    QVERIFY(r.comm->LastReadCount() < 0);
    QCOMPARE(r.comm->DataLen(), 0);
    QVERIFY(r.onCommAt.empty());
    QVERIFY(r.comm->IsIdle());
}

void TestCCommReceive::fullReceiveBufferDrops() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    const ByteArray data = pattern(30000, 3);
    r.io.feed(1, data);
    r.clock.advance(30 * 50);   // 29 full reads and one of 304
    // Reading goes on when the buffer is full, so the port's own queue is drained; what does not
    // fit is counted and thrown away. The earliest bytes are the ones kept.
    QCOMPARE(r.io.pending(1), std::size_t(0));
    QCOMPARE(r.comm->DataLen(), cComm::kRecvBuffSize);
    QCOMPARE(r.comm->DroppedBytes(), std::uint64_t(30000 - cComm::kRecvBuffSize));
    QVERIFY(r.onCommAt.empty());
    r.clock.advance(150);
    // Dropped bytes still count as traffic: the last read is at 1500, and 150 ms later the gap is
    // long enough.
    QCOMPARE(r.onCommAt, Times{1650});   // the burst still ends
    QCOMPARE(r.comm->GetData(), ByteArray(data.begin(), data.begin() + cComm::kRecvBuffSize));

    // The next burst is collected normally.
    r.io.feed(1, bytes({9, 8, 7}));
    r.clock.advance(300);
    QCOMPARE(r.onCommAt.size(), std::size_t(2));
    QCOMPARE(r.comm->GetData(), bytes({9, 8, 7}));
    // The count is a running total; neither GetData nor a new burst sets it back.
    QCOMPARE(r.comm->DroppedBytes(), std::uint64_t(30000 - cComm::kRecvBuffSize));
}

void TestCCommReceive::tickCounterWrap_data() {
    QTest::addColumn<quint32>("startTick");
    QTest::newRow("wraps before the read") << quint32(0xFFFFFFF0u);
    // The 32-bit tick counter passes its maximum between the read at 50 and the check at 100. The
    // readings are then maximum - 5 and 44, and an unsigned difference still gives 50.
    QTest::newRow("read just before the wrap") << quint32(0xFFFFFFFFu - 55);
    QTest::newRow("wraps between checks") << quint32(0xFFFFFFFFu - 120);
    QTest::newRow("read at the last reading") << quint32(0xFFFFFFFFu - 50);
    // Here the counter crosses from 0x7FFFFFFF to 0x80000000 between the same two ticks, where a
    // signed comparison would go wrong.
    QTest::newRow("sign change") << quint32(0x7FFFFFFFu - 60);
}

void TestCCommReceive::tickCounterWrap() {
    QFETCH(quint32, startTick);
    Rig r(startTick);
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    r.io.feed(1, bytes({1}));
    r.clock.advance(150);   // read at 50; gap exactly 100 at 150
    QVERIFY(r.onCommAt.empty());
    r.clock.advance(1000);
    QCOMPARE(r.onCommAt, Times{200});
}

void TestCCommReceive::listenersRunInsideTickInOrder() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    QStringList order;
    ByteArray takenAtOnce;
    QObject::connect(r.comm.get(), &cComm::OnComm, [&] {
        order << "first";
        takenAtOnce = r.comm->GetData();
    });
    // The second listener sees a length of 0 because the first has already taken the bytes:
    // listeners are called directly, in the order they were connected, before the tick returns.
    QObject::connect(r.comm.get(), &cComm::OnComm, [&] { order << "second" << QString::number(r.comm->DataLen()); });
    r.io.feed(1, bytes({5, 6}));
    r.clock.advance(200);   // OnComm inside the tick at 200
    QCOMPARE(order, (QStringList{"first", "second", "0"}));
    QCOMPARE(takenAtOnce, bytes({5, 6}));
}

// A listener may destroy the object that is calling it. After raising OnComm or OnSend, cComm
// therefore must not touch its own members any more.
void TestCCommReceive::listenerMayReleaseTheObject() {
    Rig r;
    r.io.openable = {1};
    QCOMPARE(r.comm->OpenComm(1, 9600), 0);
    // Released while it raises OnComm, inside the polling tick.
    QObject::connect(r.comm.get(), &cComm::OnComm, [&] { r.comm.reset(); });
    r.io.feed(1, bytes({1}));
    r.clock.advance(300);
    QVERIFY(!r.comm);
    QCOMPARE(r.onCommAt, Times{200});
    QVERIFY(!r.timer->isEnabled());
    QVERIFY(!r.io.isOpen(1));
    // Starting the timer again would crash or read the port if the destroyed object were still
    // connected to it.
    r.timer->setEnabled(true);
    r.clock.advance(300);   // the timer no longer reaches it

    // Released while it raises OnSend.
    Rig s;
    // The same rule for SendData, which still has to return its result after the object is gone.
    QObject::connect(s.comm.get(), &cComm::OnSend, [&] { s.comm.reset(); });
    s.comm->SendData(bytes({2}));
    QVERIFY(!s.comm);
}

QTEST_GUILESS_MAIN(TestCCommReceive)
#include "test_ccomm_receive.moc"
