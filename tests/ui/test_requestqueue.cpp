// The request queue's reads while an answer is awaited, on simulated time.
#include "CommandSet.h"
#include "FakeClock.h"
#include "FrameCodec.h"
#include "FakePortLayer.h"
#include "LayerModules.h"
#include "RequestQueue.h"
#include "cComm.h"

#include <QtTest>

#include <memory>

namespace {

using Origin = RequestQueue::Origin;

// A queue on port 1 at rate, the module behind it answering delayMs after each write.
struct QueueRig {
    FakeClock clock;
    FakePortLayer io;
    LayerModules modules{io, clock};
    std::unique_ptr<Timer> pollTimer = clock.createTimer();
    cComm comm{io, clock};
    RequestQueue queue{clock, clock};
    std::uint64_t sentAt = 0;
    std::uint64_t repliedAt = 0;
    std::uint64_t unansweredAt = 0;
    bool answered = false;

    QueueRig() {
        io.openable = {1};
        comm.InitObject(*pollTimer);
        queue.setComm(&comm);
        queue.watchPolling(*pollTimer);
        QObject::connect(&queue, &RequestQueue::sent,
                         [this](const RequestQueue::Request&, const ByteArray&, int) { sentAt = clock.now(); });
        QObject::connect(&queue, &RequestQueue::replied,
                         [this](const RequestQueue::Request&, const ReplyView::Result&, bool a) {
                             repliedAt = clock.now();
                             answered = a;
                         });
        QObject::connect(&queue, &RequestQueue::unanswered,
                         [this](const RequestQueue::Request&) { unansweredAt = clock.now(); });
    }
    // Reads all inputs (an answer of seven bytes) at ms after the port opened.
    void readInputsAt(std::uint64_t ms, Origin origin) {
        clock.advanceTo(ms);
        queue.request({CommandSet::AllInputs, FrameCodec::GetFrameForHexString(CommandSet::Entry(CommandSet::Command::ReadAllInputs).requestText), origin, 0});
    }
};

}   // namespace

class TestRequestQueue : public QObject {
    Q_OBJECT
private slots:
    void answerTaken_data();
    void answerTaken();
    void readsWhileAwaited_data();
    void readsWhileAwaited();
};

// When the answer to a read is taken, counted from its write (at 10 ms after
// the port opened; the port object's own tick reads at 50, 100, ... ms).
// The port is read once the answer's wire time has passed (8 ms for seven
// bytes at 9600 bit/s, 1 ms at 115200), then every 2 ms for 50 ms more.
void TestRequestQueue::answerTaken_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("delay");   // the module's answer after the write, ms
    QTest::addColumn<bool>("poll");
    QTest::addColumn<int>("taken");   // ms after the write
    QTest::newRow("9600 poll, answer at once") << 9600 << 0 << true << 8;
    QTest::newRow("9600 poll, 5 ms") << 9600 << 5 << true << 8;
    QTest::newRow("9600 poll, 13 ms") << 9600 << 13 << true << 14;
    QTest::newRow("9600 poll, 30 ms") << 9600 << 30 << true << 30;
    QTest::newRow("9600 poll, 58 ms: the last prompt read") << 9600 << 58 << true << 58;
    QTest::newRow("9600 poll, 59 ms: the port object's tick at 100") << 9600 << 59 << true << 90;
    QTest::newRow("115200 poll, answer at once") << 115200 << 0 << true << 1;
    QTest::newRow("115200 poll, 5 ms") << 115200 << 5 << true << 5;
    QTest::newRow("115200 poll, 6 ms") << 115200 << 6 << true << 7;
    // The operator's reply still waits for the quiet gap (more than 100 ms
    // after the read that brought it, on the port object's tick) and the
    // reply timer (300 ms), counted from the prompt read: read at 18, quiet
    // at the tick of 150, taken at 450.
    QTest::newRow("9600 operator, 5 ms") << 9600 << 5 << false << 440;
    QTest::newRow("9600 operator, 45 ms") << 9600 << 45 << false << 490;
}

void TestRequestQueue::answerTaken() {
    QFETCH(int, rate);
    QFETCH(int, delay);
    QFETCH(bool, poll);
    QFETCH(int, taken);
    QueueRig r;
    r.modules.place(1, rate, SimModule(1, 0, 0), delay);
    QCOMPARE(r.comm.OpenComm(1, rate), 0);
    r.readInputsAt(10, poll ? Origin::Poll : Origin::Operator);
    QCOMPARE(r.sentAt, std::uint64_t(10));
    r.clock.advance(1000);
    QVERIFY(r.answered);
    QCOMPARE(int(r.repliedAt - r.sentAt), taken);
    QCOMPARE(r.queue.LastReply().size(), std::size_t(7));
}

// The prompt reads are bounded: for an answer that never comes, the port is
// read 26 times (8, 10, ... 58 ms after the write) besides the port object's
// tick, then only by the tick; with the answer taken they stop at once.
void TestRequestQueue::readsWhileAwaited_data() {
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("reads");   // in the second after the write
    // The tick reads 20 times a second; an answer at 5 ms is taken by the first prompt read.
    QTest::newRow("module answers") << false << 20 + 1;
    QTest::newRow("module silent") << true << 20 + 26;
}

void TestRequestQueue::readsWhileAwaited() {
    QFETCH(bool, silent);
    QFETCH(int, reads);
    QueueRig r;
    if (!silent) r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
    r.io.recordReads = true;
    QCOMPARE(r.comm.OpenComm(1, 9600), 0);
    r.readInputsAt(10, Origin::Poll);
    r.io.clearCalls();
    r.clock.advanceTo(1010);
    QCOMPARE(r.io.count("read"), reads);
    QCOMPARE(r.unansweredAt != 0, silent);
    r.io.clearCalls();
    r.clock.advance(1000);
    QCOMPARE(r.io.count("read"), 20);   // nothing awaited: the tick alone
}

QTEST_MAIN(TestRequestQueue)
#include "test_requestqueue.moc"
