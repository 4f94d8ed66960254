// The request queue's reads while an answer is awaited, on simulated time.
#include "CommandSet.h"
#include "FakeClock.h"
#include "FrameCodec.h"
#include "FakePortLayer.h"
#include "LayerModules.h"
#include "ReplyRules.h"
#include "RequestQueue.h"
#include "cComm.h"

#include <QtTest>

#include <memory>
#include <optional>

namespace {

using Origin = RequestQueue::Origin;
using LineState = RequestQueue::LineState;

ByteArray frameOf(CommandSet::Command c) { return FrameCodec::GetFrameForHexString(CommandSet::Entry(c).requestText); }

RequestQueue::Request requestOf(CommandSet::Command c, Origin origin, int tag = 0) {
    return {CommandSet::Entry(c).replyKind, frameOf(c), origin, tag};
}

const char* stateName(LineState s) {
    switch (s) {
    case LineState::Idle: return "Idle";
    case LineState::Awaiting: return "Awaiting";
    case LineState::Suspect: return "Suspect";
    case LineState::Quieting: return "Quieting";
    case LineState::Gone: return "Gone";
    }
    return "?";
}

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
    // Runs ms of simulated time a millisecond at a time, noting each state the line enters.
    QStringList states;
    void run(std::uint64_t ms) {
        for (std::uint64_t i = 0; i < ms; ++i) {
            clock.advance(1);
            note();
        }
    }
    void note() {
        const QString now = QString::fromLatin1(stateName(queue.state()));
        if (states.isEmpty() || states.last() != now) states << now;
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
    void priority_data();
    void priority();
    void quietLine_data();
    void quietLine();
    void lateAnswer();
    void vanishedPort_data();
    void vanishedPort();
    void writeAnswer_data();
    void writeAnswer();
    void promptOperator();
    void counts_data();
    void counts();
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

// The operator's requests go out before every poll still waiting, in the
// order pressed; the request on the line is never overtaken.
void TestRequestQueue::priority_data() {
    QTest::addColumn<QString>("queued");   // after the first request: P a poll, O the operator's
    QTest::addColumn<QString>("order");    // the order they went out (tags)
    QTest::newRow("polls only") << "P1 P2 P3" << "0 1 2 3";
    QTest::newRow("operator behind polls") << "P1 P2 O3" << "0 3 1 2";
    QTest::newRow("two presses") << "P1 O2 P3 O4" << "0 2 4 1 3";
    QTest::newRow("presses only") << "O1 O2" << "0 1 2";
}

void TestRequestQueue::priority() {
    QFETCH(QString, queued);
    QFETCH(QString, order);
    QueueRig r;
    r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
    QCOMPARE(r.comm.OpenComm(1, 9600), 0);
    QStringList sent;
    QObject::connect(&r.queue, &RequestQueue::sent,
                     [&](const RequestQueue::Request& q, const ByteArray&, int) { sent << QString::number(q.tag); });
    r.queue.setPrompt(true);
    r.queue.request(requestOf(CommandSet::Command::ReadAllInputs, Origin::Poll, 0));
    for (const QString& q : queued.split(QLatin1Char(' '))) {
        const Origin o = q.startsWith(QLatin1Char('O')) ? Origin::Operator : Origin::Poll;
        r.queue.request(requestOf(o == Origin::Poll ? CommandSet::Command::ReadAllInputs : CommandSet::Command::ReadRelay1,
                                  o, q.mid(1).toInt()));
    }
    QCOMPARE(r.queue.state(), LineState::Awaiting);
    r.run(500);
    QCOMPARE(sent.join(QLatin1Char(' ')), order);
    QCOMPARE(r.queue.state(), LineState::Idle);
}

// After an exchange that ended without its answer, the next request goes
// out only once the line has been quiet for the answer wait (516 ms at
// 9600 bit/s), and at most four times that after it began to wait, however
// noisy the line.
void TestRequestQueue::quietLine_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("states");
    QTest::addColumn<int>("minGap");   // from the first exchange's end to the next write, ms
    QTest::addColumn<int>("maxGap");
    // The line timer paces the wait at 50 ms.
    const QString quieting = QStringLiteral("Awaiting Quieting Awaiting Idle");
    QTest::newRow("module silent") << "silent" << quieting << 516 << 570;
    QTest::newRow("answer fails the CRC test") << "crc" << quieting << 516 << 570;
    QTest::newRow("only the echo") << "echo" << quieting << 516 << 570;
    QTest::newRow("noise every 100 ms: the bound") << "noise" << QString() << 4 * 516 << 4 * 516 + 60;
}

void TestRequestQueue::quietLine() {
    QFETCH(QString, fault);
    QFETCH(QString, states);
    QFETCH(int, minGap);
    QFETCH(int, maxGap);
    QueueRig r;
    int replies = 0;
    r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
    r.modules.shape(1, [&](const ByteArray& request, const ByteArray& reply) {
        if (++replies > 1 || fault == QLatin1String("noise")) return reply;
        if (fault == QLatin1String("silent")) return ByteArray{};
        if (fault == QLatin1String("echo")) return request;
        ByteArray bad = reply;
        bad.back() ^= 0x5A;
        return bad;
    });
    QCOMPARE(r.comm.OpenComm(1, 9600), 0);
    std::vector<std::uint64_t> writes;
    QObject::connect(&r.queue, &RequestQueue::sent,
                     [&](const RequestQueue::Request&, const ByteArray&, int) { writes.push_back(r.clock.now()); });
    std::uint64_t ended = 0;
    // The next request is queued as the first exchange ends.
    const auto end = [&] {
        if (ended) return;
        ended = r.clock.now();
        if (fault != QLatin1String("noise")) r.queue.request(requestOf(CommandSet::Command::ReadAllInputs, Origin::Poll));
    };
    QObject::connect(&r.queue, &RequestQueue::replied,
                     [&](const RequestQueue::Request&, const ReplyView::Result&, bool a) {
                         if (!a && fault != QLatin1String("noise")) end();
                     });
    QObject::connect(&r.queue, &RequestQueue::unanswered, [&](const RequestQueue::Request&) { end(); });
    r.queue.setPrompt(true);
    if (fault == QLatin1String("noise")) {
        // Bytes nobody asked for, every 100 ms, from just after the first answer.
        for (int t = 20; t < 4000; t += 100)
            r.clock.at(std::uint64_t(t), [&r] { r.io.feed(1, ByteArray{0x55, 0xAA}); });
        // The next request comes while the noise goes on.
        r.clock.at(205, [&] {
            ended = r.clock.now();
            r.queue.request(requestOf(CommandSet::Command::ReadAllInputs, Origin::Poll));
        });
    }
    r.queue.request(requestOf(CommandSet::Command::ReadAllInputs, Origin::Poll));
    r.note();
    r.run(3000);
    QVERIFY(ended);
    QCOMPARE(writes.size(), std::size_t(2));
    const int gap = int(writes[1] - ended);
    QVERIFY2(gap >= minGap && gap <= maxGap, qPrintable(QString::number(gap)));
    if (fault != QLatin1String("noise")) QCOMPARE(r.states.join(QLatin1Char(' ')), states);
}

// An answer that comes after its request was given up is never taken for
// the next request's: it comes while the line is to fall quiet and is
// handed on as received.
void TestRequestQueue::lateAnswer() {
    QueueRig r;
    r.modules.place(1, 9600, SimModule(1, 0, 0), 700);   // beyond the answer wait of 516 ms
    QCOMPARE(r.comm.OpenComm(1, 9600), 0);
    int replies = 0;
    QObject::connect(&r.queue, &RequestQueue::replied,
                     [&](const RequestQueue::Request&, const ReplyView::Result&, bool) { ++replies; });
    QList<ByteArray> received;
    QObject::connect(&r.queue, &RequestQueue::received, [&](const ByteArray& b) { received << b; });
    r.queue.request(requestOf(CommandSet::Command::ReadAllInputs, Origin::Poll));
    r.queue.request(requestOf(CommandSet::Command::ReadRelay1, Origin::Poll));
    r.run(600);
    QVERIFY(r.unansweredAt);
    QCOMPARE(r.queue.state(), LineState::Quieting);
    r.run(300);   // the late answer comes at 700, its burst ends 100 ms later
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0].size(), std::size_t(7));
    QCOMPARE(replies, 0);
    QCOMPARE(r.io.writes(1).size(), std::size_t(1));
    r.run(2000);
    QCOMPARE(r.io.writes(1).size(), std::size_t(2));
}

// The device goes away: a read's hang-up is reported once, whatever was
// queued is dropped and nothing more goes out until the port is opened again.
void TestRequestQueue::vanishedPort_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("gone");
    QTest::newRow("hang-up") << int(SIO_HANGUP) << true;
    QTest::newRow("device file gone") << int(SIO_NODEVICE) << true;
    QTest::newRow("other error: not gone") << int(SIO_FAIL) << false;
}

void TestRequestQueue::vanishedPort() {
    QFETCH(int, error);
    QFETCH(bool, gone);
    QueueRig r;
    r.modules.place(1, 9600, SimModule(1, 0, 0), 30);
    QCOMPARE(r.comm.OpenComm(1, 9600), 0);
    QList<int> reported;
    QObject::connect(&r.queue, &RequestQueue::deviceGone, [&](int e) { reported << e; });
    r.queue.request(requestOf(CommandSet::Command::ReadAllInputs, Origin::Poll));
    r.queue.request(requestOf(CommandSet::Command::ReadRelay1, Origin::Operator));
    r.run(5);
    r.io.failOp["read"] = error;
    r.run(10);   // the prompt reads find it within the answer's wire time
    QCOMPARE(r.queue.state() == LineState::Gone, gone);
    QCOMPARE(reported, gone ? QList<int>{error} : QList<int>{});
    r.run(2000);
    QCOMPARE(reported.size(), gone ? 1 : 0);
    if (!gone) return;
    QCOMPARE(r.queue.queuedRequests(), std::size_t(0));
    r.queue.request(requestOf(CommandSet::Command::ReadAllInputs, Origin::Poll));
    r.run(1000);
    QCOMPARE(r.io.writes(1).size(), std::size_t(1));   // polls wait for the port to open again
    // A press is tried, so that the operator sees what became of it.
    r.io.failOp["write"] = SIO_HANGUP;
    int written = 0;
    QObject::connect(&r.queue, &RequestQueue::sent,
                     [&](const RequestQueue::Request&, const ByteArray&, int w) { written = w; });
    r.queue.request(requestOf(CommandSet::Command::ReadRelay1, Origin::Operator));
    QCOMPARE(written, int(SIO_HANGUP));
    QCOMPARE(r.queue.state(), LineState::Gone);
    r.io.failOp.clear();
    r.queue.reset();
    QCOMPARE(r.queue.state(), LineState::Idle);
}

// A write's answer is a copy of it. Once a read's answer has shown that the
// port does not echo, that copy confirms the write, and the next request
// goes at once; until then the copy may be the echo alone, and the line must
// fall quiet first. Behind an echoing adapter the echo and the copy confirm it.
void TestRequestQueue::writeAnswer_data() {
    QTest::addColumn<int>("echoes");   // 0 none, 1 an echoing adapter, 2 one that skips its echo on the second read
    QTest::addColumn<bool>("readFirst");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<int>("maxGap");   // from the write to the next request, ms
    QTest::newRow("no echo, known") << 0 << true << true << 40;
    QTest::newRow("no echo, not known yet") << 0 << false << false << 1100;
    QTest::newRow("echoing adapter, known") << 1 << true << true << 40;
    QTest::newRow("echoing adapter, not known yet") << 1 << false << true << 40;
    // The write's lone copy: the echo alone, its answer lost.
    QTest::newRow("echo once seen, then skipped") << 2 << true << false << 1100;
}

void TestRequestQueue::writeAnswer() {
    QFETCH(int, echoes);
    QFETCH(bool, readFirst);
    QFETCH(bool, confirmed);
    QFETCH(int, maxGap);
    QueueRig r;
    r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
    int heard = 0;
    if (echoes) {
        r.modules.shape(1, [&](const ByteArray& request, const ByteArray& reply) {
            ++heard;
            if (echoes == 2 && heard == 2) return reply;   // a read answered without the echo
            if (echoes == 2 && heard == 3) return request;   // the write's echo, its answer lost
            ByteArray both = request;
            both.insert(both.end(), reply.begin(), reply.end());
            return both;
        });
    }
    QCOMPARE(r.comm.OpenComm(1, 9600), 0);
    r.queue.setPrompt(true);
    if (readFirst) {
        r.queue.request(requestOf(CommandSet::Command::ReadAllInputs, Origin::Poll));
        r.run(100);
        if (echoes == 2) {
            r.queue.request(requestOf(CommandSet::Command::ReadAllInputs, Origin::Poll));
            r.run(100);
        }
        QCOMPARE(r.queue.echoMode(), echoes ? ReplyRules::EchoMode::IfPresent : ReplyRules::EchoMode::None);
    }
    std::optional<int> lamp;
    QObject::connect(&r.queue, &RequestQueue::replied, [&](const RequestQueue::Request& q, const ReplyView::Result& res, bool) {
        if (q.frame == frameOf(CommandSet::Command::Relay1On)) lamp = res.relayFill[0];
    });
    const std::uint64_t pressed = r.clock.now();
    r.queue.request(requestOf(CommandSet::Command::Relay1On, Origin::Operator));
    r.queue.request(requestOf(CommandSet::Command::ReadAllInputs, Origin::Poll));
    r.run(2000);
    QCOMPARE(lamp.has_value(), confirmed);
    if (confirmed) QCOMPARE(*lamp, ReplyView::kLampOn);
    const auto writes = r.io.writes(1);
    QCOMPARE(writes.back(), frameOf(CommandSet::Command::ReadAllInputs));
    QVERIFY2(int(r.sentAt - pressed) <= maxGap, qPrintable(QString::number(r.sentAt - pressed)));
}

// While live reading runs (prompt), the operator's answer is taken as soon
// as it is whole, as a poll's: 8 ms after the write for seven bytes at 9600.
void TestRequestQueue::promptOperator() {
    QueueRig r;
    r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
    QCOMPARE(r.comm.OpenComm(1, 9600), 0);
    r.queue.setPrompt(true);
    r.readInputsAt(10, Origin::Operator);
    r.clock.advance(1000);
    QVERIFY(r.answered);
    QCOMPARE(int(r.repliedAt - r.sentAt), 8);
}

// What the status line shows: each exchange counted once, by its outcome,
// with the round trip of the last answer; resetCounts starts again.
void TestRequestQueue::counts_data() {
    QTest::addColumn<QString>("line");   // what the module's answer becomes on the line
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("answered");
    QTest::addColumn<int>("noAnswer");
    QTest::addColumn<int>("badCrc");
    QTest::addColumn<int>("exception");
    QTest::addColumn<int>("late");
    QTest::addColumn<int>("roundTrip");   // -1: none
    QTest::newRow("sound answer") << "answer" << 30 << 1 << 0 << 0 << 0 << 0 << 30;
    QTest::newRow("nothing comes") << "nothing" << 0 << 0 << 1 << 0 << 0 << 0 << -1;
    QTest::newRow("bad CRC") << "corrupt" << 5 << 0 << 0 << 1 << 0 << 0 << -1;
    QTest::newRow("exception") << "exception" << 5 << 1 << 0 << 0 << 1 << 0 << 8;
    // Beyond the answer wait of 516 ms: counted unanswered, then late.
    QTest::newRow("late answer") << "answer" << 700 << 0 << 1 << 0 << 0 << 1 << -1;
}

void TestRequestQueue::counts() {
    QFETCH(QString, line);
    QFETCH(int, delay);
    QueueRig r;
    r.modules.place(1, 9600, SimModule(1, 0, 0), delay);
    r.modules.shape(1, [line](const ByteArray& request, const ByteArray& reply) {
        if (line == QLatin1String("nothing")) return ByteArray();
        if (line == QLatin1String("corrupt")) {
            ByteArray b = reply;
            b.back() ^= 0xFF;
            return b;
        }
        if (line == QLatin1String("exception")) return FrameCodec::GetFrameForHexString("00 83 02");
        (void)request;
        return reply;
    });
    QCOMPARE(r.comm.OpenComm(1, 9600), 0);
    int changed = 0;
    QObject::connect(&r.queue, &RequestQueue::countsChanged, [&] { ++changed; });
    r.queue.request(requestOf(CommandSet::Command::ReadAllInputs, Origin::Poll));
    r.run(1500);
    const RequestQueue::Counts& c = r.queue.counts();
    QCOMPARE(c.sent, 1L);
    QTEST(int(c.answered), "answered");
    QTEST(int(c.noAnswer), "noAnswer");
    QTEST(int(c.badCrc), "badCrc");
    QTEST(int(c.exception), "exception");
    QTEST(int(c.late), "late");
    QTEST(c.lastRoundTripMs, "roundTrip");
    QCOMPARE(c.errors(), c.noAnswer + c.badCrc + c.exception + c.late);
    QVERIFY(changed > 0);
    r.queue.resetCounts();
    QCOMPARE(r.queue.counts().sent, 0L);
    QCOMPARE(r.queue.counts().errors(), 0L);
    QCOMPARE(r.queue.counts().lastRoundTripMs, -1);
}

QTEST_MAIN(TestRequestQueue)
#include "test_requestqueue.moc"
