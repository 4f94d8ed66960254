// Live reading through the request queue, on simulated time, without a widget.
#include "CommandSet.h"
#include "FakeClock.h"
#include "FakePortLayer.h"
#include "FrameCodec.h"
#include "LayerModules.h"
#include "LiveReader.h"
#include "ReplyRules.h"
#include "RequestQueue.h"
#include "UiText.h"
#include "cComm.h"

#include <QtTest>

#include <memory>

namespace {

ByteArray frameOf(CommandSet::Command c) { return FrameCodec::GetFrameForHexString(CommandSet::Entry(c).requestText); }

const ByteArray kRelay1On = frameOf(CommandSet::Command::Relay1On);

// A queue and a live reader on port 1 at 9600 bit/s, the module behind it.
struct LiveRig {
    FakeClock clock;
    FakePortLayer io;
    LayerModules modules{io, clock};
    std::unique_ptr<Timer> pollTimer = clock.createTimer();
    cComm comm{io, clock};
    RequestQueue queue{clock, clock};
    LiveReader live{queue, clock, clock};
    QStringList lines;
    std::array<int, 10> shown{};

    LiveRig() {
        shown.fill(-1);
        io.openable = {1};
        comm.InitObject(*pollTimer);
        queue.setComm(&comm);
        queue.watchPolling(*pollTimer);
        QObject::connect(&live, &LiveReader::logLine, [this](const QString& l) { lines << l; });
        QObject::connect(&live, &LiveReader::channelRead, [this](int c, int state) { shown[c] = state; });
    }
    void open() { QCOMPARE(comm.OpenComm(1, 9600), 0); }
    void run(std::uint64_t ms) { clock.advance(ms); }
    // The writes on the line after index from, as frames.
    std::vector<ByteArray> writesFrom(std::size_t from) const {
        const auto all = io.writes(1);
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
};

}   // namespace

class TestLiveReader : public QObject {
    Q_OBJECT
private slots:
    void defaultInterval_data();
    void defaultInterval();
    void roundStarts_data();
    void roundStarts();
    void cases_data();
    void cases();
    void operatorGoesFirst();
    void changesAreLoggedOnce();
    void badReplyFailsTheRound_data();
    void badReplyFailsTheRound();
    void quickPresses();
    void twelvePresses();
    void longInterval_data();
    void longInterval();
    void deviceGone();
};

void TestLiveReader::defaultInterval_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("ms");
    // (8 + 7) + (8 + 17) bytes, ten bits each, twice; at least 20 ms.
    QTest::newRow("9600") << 9600 << 2 * (16 + 27);
    QTest::newRow("115200") << 115200 << 20;
    QTest::newRow("1200") << 1200 << 2 * (125 + 209);
}

void TestLiveReader::defaultInterval() {
    QFETCH(int, rate);
    QFETCH(int, ms);
    QCOMPARE(LiveReader::DefaultIntervalMs(rate), ms);
}

// Rounds start the interval apart, counted from start to start; a round that
// takes longer is followed by the next as soon as it ends. The module answers
// delay ms after each write; the queue reads the port 8 ms after the inputs'
// read and 18 ms after the relay block's (their answers' wire time at 9600
// bit/s), then every 2 ms: each answer is taken delay ms after its write.
void TestLiveReader::roundStarts_data() {
    QTest::addColumn<int>("interval");   // 0: the default, 86 ms
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("period");   // from one round's inputs read to the next
    QTest::newRow("default, quick module: 2 x 18 ms a round") << 0 << 18 << 86;
    QTest::newRow("default, round 80 ms") << 0 << 40 << 86;
    QTest::newRow("default, round 100 ms: the next at once") << 0 << 50 << 100;
    QTest::newRow("40 ms, round 36 ms") << 40 << 18 << 40;
    QTest::newRow("20 ms, round 36 ms") << 20 << 18 << 36;
    QTest::newRow("200 ms, round 100 ms") << 200 << 50 << 200;
}

void TestLiveReader::roundStarts() {
    QFETCH(int, interval);
    QFETCH(int, delay);
    QFETCH(int, period);
    LiveRig r;
    r.modules.place(1, 9600, SimModule(1, 0, 0), delay);
    r.open();
    std::vector<std::uint64_t> inputsReads;
    QObject::connect(&r.queue, &RequestQueue::sent, [&](const RequestQueue::Request& q, const ByteArray&, int) {
        if (q.origin == RequestQueue::Origin::Poll && q.frame == frameOf(CommandSet::Command::ReadAllInputs))
            inputsReads.push_back(r.clock.now());
    });
    QVERIFY(r.live.start(interval));
    r.run(2000);
    QVERIFY(r.live.running());
    QVERIFY(inputsReads.size() >= 2000 / std::size_t(std::max(period, 1)));
    for (std::size_t i = 1; i < inputsReads.size(); ++i)
        QCOMPARE(int(inputsReads[i] - inputsReads[i - 1]), period);
    QCOMPARE(r.live.failedRounds(), 0);
}

// What live reading does when the module or the line misbehaves.
void TestLiveReader::cases_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("module answers") << "none";
    QTest::newRow("module silent") << "silent";
    QTest::newRow("poll answer late") << "late";
    QTest::newRow("port closed mid-round") << "closed";
    QTest::newRow("block read refused") << "refused";
}

void TestLiveReader::cases() {
    QFETCH(QString, fault);
    LiveRig r;
    SimModule m(1, 0, 0);
    const int delay = fault == QLatin1String("late") ? 700 : 5;   // 700: beyond the answer wait of 516 ms
    SimModule* mod = nullptr;
    if (fault != QLatin1String("silent")) mod = &r.modules.place(1, 9600, m, delay);
    if (fault == QLatin1String("refused")) {   // the relay block refused, each relay read alone
        r.modules.shape(1, [](const ByteArray& request, const ByteArray& reply) {
            return FrameCodec::WordAt(request, 4) == 6 ? ReplyRules::ExceptionReply(0, 0x03, 0x02) : reply;
        });
    }
    r.open();
    if (mod) {
        mod->setRelay(3, true);
        mod->setInput(2, true);
    }
    QVERIFY(r.live.start());
    QCOMPARE(r.live.intervalMs(), 86);

    if (fault == QLatin1String("closed")) {
        r.run(1);   // the round's first read is on the wire
        r.comm.CloseComm();
        r.run(200);
        QVERIFY(!r.live.running());
        QVERIFY(r.lines.last().contains(Tq38::tr("串口已关闭")));
        const std::size_t writes = r.io.count("write");
        r.run(3000);
        QCOMPARE(std::size_t(r.io.count("write")), writes);
        return;
    }
    r.run(1000);
    if (fault == QLatin1String("silent")) {
        // Reading goes on; every round fails, the lamps stay unread, and the
        // silence is logged once, not once a round.
        r.run(10000);
        QVERIFY(r.live.running());
        QCOMPARE(r.lines.size(), 2);
        QVERIFY(r.lines.last().contains(QStringLiteral("COM1, 9600")));
        QVERIFY(r.lines.last().contains(Tq38::tr("无应答")));
        for (int c = 0; c < 10; ++c) QCOMPARE(r.shown[c], -1);
        QVERIFY(r.live.rounds() >= 10);
        QCOMPARE(r.live.failedRounds(), r.live.rounds());
        // The module comes back: read again, and the end of the silence logged once.
        SimModule& back = r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
        back.setInput(2, true);
        r.run(2000);
        QCOMPARE(r.shown[1], 1);
        QCOMPARE(r.lines.size(), 3);
        QVERIFY(r.lines.last().contains(Tq38::tr("恢复应答").left(4)));
        return;
    }
    if (fault == QLatin1String("late")) {
        // Each read is given up before its answer comes; the late answer is
        // never taken for the next request's: nothing is shown, reading goes on.
        r.run(4000);
        for (int c = 0; c < 10; ++c) QCOMPARE(r.shown[c], -1);
        QVERIFY(r.live.running());
        QCOMPARE(r.live.failedRounds(), r.live.rounds());
        return;
    }
    QVERIFY(r.live.running());
    QCOMPARE(r.shown[1], 1);   // IN2
    QCOMPARE(r.shown[0], 0);
    QCOMPARE(r.shown[4 + 2], 1);   // RY3
    if (fault == QLatin1String("refused")) {
        QVERIFY(!r.live.blockRead());
        for (int n = 0; n < 6; ++n) QCOMPARE(r.shown[4 + n], n == 2 ? 1 : 0);
        QCOMPARE(r.live.failedRounds(), 0);
    } else {
        QVERIFY(r.live.blockRead());
        QCOMPARE(r.live.failedRounds(), 0);
    }
    QVERIFY(r.live.rounds() >= (fault == QLatin1String("refused") ? 2 : 8));
    r.live.stop();
    const std::size_t writes = r.io.count("write");
    r.run(1000);
    QCOMPARE(std::size_t(r.io.count("write")), writes);   // the polls not yet sent never go
    QVERIFY(r.lines.last().contains(Tq38::tr("实时读取停止")));
}

// A press during live reading goes out right after the exchange under way,
// ahead of the next poll.
void TestLiveReader::operatorGoesFirst() {
    for (int phase = 0; phase < 90; phase += 7) {
        LiveRig r;
        r.modules.place(1, 9600, SimModule(1, 0, 0), 20);
        r.open();
        QVERIFY(r.live.start());
        r.run(500 + phase);
        const std::size_t from = r.io.writes(1).size();
        const std::uint64_t pressed = r.clock.now();
        r.queue.request({CommandSet::LogOnly, kRelay1On, RequestQueue::Origin::Operator, 0});
        std::uint64_t sentAt = 0;
        while (r.clock.now() < pressed + 1000 && !sentAt) {
            const auto w = r.writesFrom(from);
            for (const ByteArray& f : w)
                if (f == kRelay1On) sentAt = r.clock.now();
            if (!sentAt) r.run(1);
        }
        QVERIFY2(sentAt, qPrintable(QStringLiteral("phase %1").arg(phase)));
        // At most one poll went before it: the one on the line at the press.
        const auto w = r.writesFrom(from);
        std::size_t before = 0;
        while (before < w.size() && w[before] != kRelay1On) ++before;
        QVERIFY2(before <= 1, qPrintable(QStringLiteral("phase %1: %2 polls first").arg(phase).arg(before)));
        // Within one exchange: the poll's wire time, the module's delay and the reply timer.
        QVERIFY(sentAt - pressed <= std::uint64_t(RequestQueue::kReplyTimerMs + 200));
    }
}

void TestLiveReader::changesAreLoggedOnce() {
    LiveRig r;
    SimModule& m = r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
    r.open();
    QVERIFY(r.live.start());
    r.run(500);
    QCOMPARE(r.lines.size(), 1);   // the start line only
    m.setInput(2, true);
    r.run(500);
    m.setRelay(1, true);
    r.run(500);
    QCOMPARE(r.lines.size(), 3);
    static const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    QVERIFY(stamped.match(r.lines[1]).hasMatch());
    QVERIFY(r.lines[1].endsWith(Tq38::tr("输入2") + QStringLiteral(": ") + Tq38::tr("开")));
    QVERIFY(r.lines[2].endsWith(Tq38::tr("继电器1") + QStringLiteral(": ") + Tq38::tr("开")));
    r.live.stop();
    QVERIFY(r.lines.last().contains(Tq38::tr("(变化 2, ")));
    QCOMPARE(r.live.changes(), 2);
}

// A poll's answer that fails the CRC test, or only the adapter's echo of the
// poll, ends its round as a failed round; the rounds go on.
void TestLiveReader::badReplyFailsTheRound_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("CRC fail") << "crc";
    QTest::newRow("echo only") << "echo";
}

void TestLiveReader::badReplyFailsTheRound() {
    QFETCH(QString, fault);
    LiveRig r;
    SimModule& m = r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
    int replies = 0;
    r.modules.shape(1, [&](const ByteArray& request, const ByteArray& reply) {
        if (++replies != 5) return reply;
        if (fault == QLatin1String("echo")) return request;
        ByteArray bad = reply;
        bad.back() ^= 0x5A;
        return bad;
    });
    r.open();
    m.setRelay(2, true);
    QVERIFY(r.live.start());
    r.run(5000);
    QVERIFY(r.live.running());
    QCOMPARE(r.live.failedRounds(), 1);
    QVERIFY2(r.live.rounds() >= 40, qPrintable(QString::number(r.live.rounds())));
    QCOMPARE(r.shown[4 + 1], 1);   // RY2, read again after the failed round
}

// Quick presses during live reading: each write's answer, a copy of it, is
// the module's; the lamps end as the module is, and reading goes on.
void TestLiveReader::quickPresses() {
    using CommandSet::Command;
    LiveRig r;
    SimModule& m = r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
    r.open();
    QVERIFY(r.live.start());
    r.run(500);
    const auto press = [&](Command c) {
        const CommandSet::CommandEntry& e = CommandSet::Entry(c);
        r.queue.request({e.replyKind, frameOf(c), RequestQueue::Origin::Operator, 0});
    };
    std::vector<std::uint64_t> polls;
    std::uint64_t confirmedAt = 0;
    QObject::connect(&r.queue, &RequestQueue::sent, [&](const RequestQueue::Request& q, const ByteArray&, int) {
        if (q.origin == RequestQueue::Origin::Poll) polls.push_back(r.clock.now());
    });
    QObject::connect(&r.queue, &RequestQueue::replied,
                     [&](const RequestQueue::Request& q, const ReplyView::Result& res, bool) {
                         if (q.frame == kRelay1On && res.relayFill[0] == ReplyView::kLampOn) confirmedAt = r.clock.now();
                     });
    const std::uint64_t pressed = r.clock.now();
    press(Command::Relay1On);
    r.run(200);
    // The write's confirmation lights its lamp at once: within the poll on the
    // line and the write's own exchange.
    QVERIFY(confirmedAt);
    QVERIFY2(confirmedAt - pressed <= 60, qPrintable(QString::number(confirmedAt - pressed)));
    press(Command::Relay1Off);
    r.run(200);
    press(Command::AllRelaysOn);
    press(Command::AllRelaysOff);
    press(Command::AllRelaysOn);
    r.run(300);
    QVERIFY(r.live.running());
    QCOMPARE(int(m.relays()), 0x3F);
    for (int n = 0; n < 6; ++n) QCOMPARE(r.shown[4 + n], 1);
    r.run(3000);
    QVERIFY(r.live.running());
    QCOMPARE(r.live.failedRounds(), 0);
    // The polls go on around the presses: no gap longer than an interval and a press's exchange.
    std::uint64_t longest = 0;
    for (std::size_t i = 1; i < polls.size(); ++i) longest = std::max(longest, polls[i] - polls[i - 1]);
    QVERIFY2(longest <= std::uint64_t(r.live.intervalMs() + 60), qPrintable(QString::number(longest)));
}

// Twelve presses queued at once during live reading go out one exchange
// after another, each confirmed, not a quiet-line wait apart.
void TestLiveReader::twelvePresses() {
    using CommandSet::Command;
    LiveRig r;
    SimModule& m = r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
    r.open();
    QVERIFY(r.live.start());
    r.run(500);
    const std::size_t from = r.io.writes(1).size();
    const Command presses[] = {Command::Relay1On, Command::Relay2On, Command::Relay3On, Command::Relay4On,
                               Command::Relay5On, Command::Relay6On, Command::Relay1Off, Command::Relay2Off,
                               Command::Relay3Off, Command::Relay4Off, Command::Relay5Off, Command::Relay6On};
    for (Command c : presses) r.queue.request({CommandSet::LogOnly, frameOf(c), RequestQueue::Origin::Operator, 0});
    const std::uint64_t pressed = r.clock.now();
    std::uint64_t lastOut = 0;
    while (r.clock.now() < pressed + 15000 && !lastOut) {
        r.run(1);
        const auto w = r.writesFrom(from);
        if (!w.empty() && std::count(w.begin(), w.end(), frameOf(Command::Relay6On)) == 2) lastOut = r.clock.now();
    }
    QVERIFY(lastOut);
    // Each exchange: 16 bytes on the wire at 9600 bit/s and the module's 5 ms.
    QVERIFY2(lastOut - pressed <= 12 * 30 + 60, qPrintable(QString::number(lastOut - pressed)));
    r.run(500);
    QCOMPARE(int(m.relays()), 0x20);
    for (int n = 0; n < 6; ++n) QCOMPARE(r.shown[4 + n], n == 5 ? 1 : 0);
    QVERIFY(r.live.running());
}

// Intervals of 2 s and more: reading goes on at its interval.
void TestLiveReader::longInterval_data() {
    QTest::addColumn<int>("interval");
    QTest::newRow("2000") << 2000;
    QTest::newRow("2500") << 2500;
    QTest::newRow("5000") << 5000;
}

void TestLiveReader::longInterval() {
    QFETCH(int, interval);
    LiveRig r;
    SimModule& m = r.modules.place(1, 9600, SimModule(1, 0, 0), 5);
    r.open();
    QVERIFY(r.live.start(interval));
    r.run(std::uint64_t(4 * interval + 100));
    QVERIFY(r.live.running());
    QCOMPARE(r.live.rounds(), 5);
    QCOMPARE(r.live.failedRounds(), 0);
    m.setInput(3, true);
    r.run(std::uint64_t(interval));
    QCOMPARE(r.shown[2], 1);
}

// The device vanishes while a poll's answer is awaited: reading stops at
// once and says the device is gone.
void TestLiveReader::deviceGone() {
    LiveRig r;
    r.modules.place(1, 9600, SimModule(1, 0, 0), 30);
    r.open();
    QVERIFY(r.live.start());
    r.run(500);
    r.io.failOp["read"] = SIO_HANGUP;
    r.run(60);
    QVERIFY(!r.live.running());
    QVERIFY2(r.lines.last().contains(Tq38::tr("设备已断开")), qPrintable(r.lines.last()));
}

QTEST_MAIN(TestLiveReader)
#include "test_livereader.moc"
