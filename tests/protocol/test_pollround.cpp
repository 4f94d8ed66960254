// One poll round: its requests, the single-read fallback, the verdict on each
// answer, the channels' states and the events, with answers built by the
// reply rules.
#include "FrameCodec.h"
#include "Module.h"
#include "PollRound.h"
#include "ReplyRules.h"

#include <QtTest>

#include <vector>

using Step = PollRound::Step;
using Kind = PollRound::Event::Kind;

// Needed for the "end" column of round_data(), whose cells hold a Step.
Q_DECLARE_METATYPE(PollRound::Step)

namespace {

// The registers a request reads, as "003C:6".
QString readText(const ByteArray& request) {
    // Offsets 2 and 4 skip the station and function bytes, so two requests that differ only in
    // those give the same text; round() checks the station byte separately. The register is four
    // hex digits, the count is decimal.
    return QStringLiteral("%1:%2")
        .arg(FrameCodec::WordAt(request, 2), 4, 16, QLatin1Char('0'))
        .arg(FrameCodec::WordAt(request, 4))
        .toUpper();
}

// The channels as "0101 100001", '-' for Unknown.
QString statesText(const PollRound::States& s) {
    QString out;
    for (int c = 0; c < PollRound::kChannels; ++c) {
        // The channels run through the inputs first and then the relays, so the gap falls just
        // before the first relay.
        if (c == Module::kInputCount) out += QLatin1Char(' ');
        out += s[c] == PollRound::State::Unknown ? QLatin1Char('-')
               : s[c] == PollRound::State::On    ? QLatin1Char('1')
                                                 : QLatin1Char('0');
    }
    return out;
}

// The reply a token stands for, to request from a module at station:
//  "in=05", "blk=1,0,0,0,0,1", "ry=1": a read answered with those values;
//  "exc=0A": an exception reply; "silent": nothing; "echo": only the
//  adapter's echo; "crc": an answer that fails the CRC test; "late": a sound
//  answer after bytes of an earlier exchange; "gone": the device went away.
PollRound::Reply replyFor(const QString& token, const ByteArray& request, int station) {
    PollRound::Reply r;
    // A token without "=" yields its whole text as the name and an empty argument. "silent"
    // matches no branch below and so ends up with an empty answer.
    const QString name = token.section(QLatin1Char('='), 0, 0);
    const QString arg = token.section(QLatin1Char('='), 1);
    ByteArray answer;
    if (name == QLatin1String("in") || name == QLatin1String("ry") || name == QLatin1String("late")) {
        // The argument is read as hex, so "in=0F" means 15. "late=00" builds the same answer as
        // "in=00"; only the flag set further down differs.
        answer = ReplyRules::ReadAnswer(std::uint8_t(station), {std::uint16_t(arg.toUInt(nullptr, 16))});
    } else if (name == QLatin1String("blk")) {
        std::vector<std::uint16_t> values;
        // Block values are decimal, unlike the single ones: FFFF has to be written as 65535.
        for (const QString& v : arg.split(QLatin1Char(','))) values.push_back(std::uint16_t(v.toUInt()));
        answer = ReplyRules::ReadAnswer(std::uint8_t(station), values);
    } else if (name == QLatin1String("exc")) {
        // The function code is taken from the request, so the exception answers the read that was
        // actually sent.
        answer = ReplyRules::ExceptionReply(std::uint8_t(station), request[1], std::uint8_t(arg.toUInt(nullptr, 16)));
    } else if (name == QLatin1String("crc")) {
        answer = ReplyRules::ReadAnswer(std::uint8_t(station), {0});
        // The last byte belongs to the CRC, and flipping some of its bits is certain to change it
        // while the values before it stay intact.
        answer.back() ^= 0x5A;
    } else if (name == QLatin1String("echo")) {
        // Judged like an empty answer, with only the reason replaced. It returns at once because
        // the common ending would compute the verdict afresh and lose that reason.
        r.verdict = ReplyRules::CheckReply(request, {});
        r.verdict.reason = "only the adapter's echo";
        return r;
    } else if (name == QLatin1String("gone")) {
        r.gone = true;
    }
    r.late = name == QLatin1String("late");
    r.answer = answer;
    // Every other token is judged by CheckReply against the real request, so an answer built with
    // another station's number is turned down here and needs no token of its own.
    r.verdict = ReplyRules::CheckReply(request, answer);
    return r;
}

}   // namespace

// round() drives a fresh PollRound through a single round per row, while acrossRounds() and
// blockReadStaysOff() keep one object over several rounds to test what it remembers. All of them
// feed it answers from replyFor() and pass the time in by hand, so no device, port or clock is
// involved.
class TestPollRound : public QObject {
    Q_OBJECT
private slots:
    void defaultInterval_data();
    void defaultInterval();
    void silenceBound_data();
    void silenceBound();
    void round_data();
    void round();
    void acrossRounds();
    void blockReadStaysOff();
};

void TestPollRound::defaultInterval_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("block");
    QTest::addColumn<int>("ms");
    // (8 + 7) + (8 + 17) bytes, ten bits each, twice; at least 20 ms.
    QTest::newRow("9600") << 9600 << true << 2 * (16 + 27);
    // The exchanges round up to 2 and 3 ms, which doubled is only 10, so the lower limit of 20
    // applies.
    QTest::newRow("115200") << 115200 << true << 20;
    QTest::newRow("1200") << 1200 << true << 2 * (125 + 209);
    // The block read gives way to six single reads, each as long on the wire as the inputs' read:
    // 16 ms apiece, 224 in all.
    QTest::newRow("9600, single reads") << 9600 << false << 2 * (16 + 6 * 16);
    QTest::newRow("no rate: 9600") << 0 << true << 86;
}

void TestPollRound::defaultInterval() {
    QFETCH(int, rate);
    QFETCH(bool, block);
    QFETCH(int, ms);
    QCOMPARE(PollRound::DefaultIntervalMs(rate, block), ms);
}

// The bound is five intervals but at least 2000 ms. An interval of 400 is where the two meet; 86
// would give only 430 and is raised to 2000.
void TestPollRound::silenceBound_data() {
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("bound");
    QTest::newRow("86") << 86 << 2000;
    QTest::newRow("400") << 400 << 2000;
    QTest::newRow("500: five intervals") << 500 << 2500;
    QTest::newRow("2500") << 2500 << 12500;
    QTest::newRow("5000") << 5000 << 25000;
}

void TestPollRound::silenceBound() {
    QFETCH(int, interval);
    QFETCH(int, bound);
    QCOMPARE(PollRound::SilenceBoundMs(interval), bound);
}

// One round from start: the replies in turn, the requests they drew, how it ended.
void TestPollRound::round_data() {
    QTest::addColumn<int>("station");
    QTest::addColumn<QString>("replies");
    QTest::addColumn<QString>("requests");
    QTest::addColumn<Step>("end");
    QTest::addColumn<QString>("states");
    QTest::addColumn<bool>("block");
    QTest::addColumn<bool>("heard");

    const QString both = QStringLiteral("0000:1 003C:6");
    const QString singles = QStringLiteral("0000:1 003C:6 003C:1 003D:1 003E:1 003F:1 0040:1 0041:1");
    const QString none = QStringLiteral("---- ------");
    // Cells are filled in the order of the addColumn calls above, so the streaming order in this
    // helper must follow them.
    auto row = [](const char* name, int station, const char* replies, const QString& requests, Step end,
                  const QString& states, bool block, bool heard) {
        QTest::newRow(name) << station << QString::fromLatin1(replies) << requests << end << states << block << heard;
    };
    // Input 1 is the lowest bit but is printed first, so 05, binary 0101, appears as "1010".
    row("sound", 0, "in=05 blk=1,0,0,0,0,1", both, Step::Sound, "1010 100001", true, true);
    row("sound at station 5", 5, "in=0F blk=0,0,0,0,0,0", both, Step::Sound, "1111 000000", true, true);
    row("inputs silent", 0, "silent", "0000:1", Step::Failed, none, true, false);
    // The inputs did answer, yet all ten channels end as Unknown: a failed round shows none of the
    // values it had already read. The module still counts as heard.
    row("relays silent", 0, "in=00 silent", both, Step::Failed, none, true, true);
    // Exception 02 does not end the round. Six single reads follow, and block reading is off
    // afterwards.
    row("block read refused: single reads", 0, "in=00 exc=02 ry=1 ry=0 ry=0 ry=0 ry=0 ry=1", singles, Step::Sound,
        "0000 100001", false, true);
    row("block read refused 01", 0, "in=03 exc=01 ry=0 ry=0 ry=0 ry=0 ry=0 ry=0", singles, Step::Sound, "1100 000000",
        false, true);
    // The refusal at relay 3 ends the round, so relays 4 to 6 are not asked for. Block reading
    // stays off although the round failed.
    row("a single read refused", 0, "in=00 exc=02 ry=0 ry=0 exc=02", "0000:1 003C:6 003C:1 003D:1 003E:1", Step::Failed,
        none, false, true);
    // A gateway's own exception: no module behind it, no fallback.
    row("gateway 0A on the block read", 0, "in=00 exc=0A", both, Step::Failed, none, true, true);
    row("gateway 0B on the block read", 0, "in=00 exc=0B", both, Step::Failed, none, true, true);
    // Compare with the next row: exception 0B leaves the module unheard, while 04 counts as a sign
    // of life.
    row("gateway 0B on the inputs", 0, "exc=0B", "0000:1", Step::Failed, none, true, false);
    row("inputs refused 04", 0, "exc=04", "0000:1", Step::Failed, none, true, true);
    // Values the module cannot hold.
    row("inputs read 1F", 0, "in=1F", "0000:1", Step::Failed, none, true, true);
    // 256 is 0x0100, whose low byte is 0. Looking at the low byte alone would take this relay for
    // off.
    row("relay 2 reads 256", 0, "in=00 blk=1,256,0,0,0,0", both, Step::Failed, none, true, true);
    row("relay 6 reads FFFF", 0, "in=00 blk=0,0,0,0,0,65535", both, Step::Failed, none, true, true);
    row("single relay reads 2", 0, "in=00 exc=02 ry=2", "0000:1 003C:6 003C:1", Step::Failed, none, false, true);
    // Bad replies.
    row("failed CRC", 0, "in=00 crc", both, Step::Failed, none, true, true);
    row("echo only", 0, "echo", "0000:1", Step::Failed, none, true, false);
    row("answer from station 0 to station 5", 5, "in=00", "0000:1", Step::Failed, none, true, false);
    // The answer itself is sound, but as it arrived after leftover bytes it cannot be trusted to
    // belong to this request. The round fails, though the module counts as heard.
    row("late answer before the inputs' read", 0, "late=00", "0000:1", Step::Failed, none, true, true);
    row("device gone", 0, "in=00 gone", both, Step::Failed, none, true, true);
}

void TestPollRound::round() {
    QFETCH(int, station);
    QFETCH(QString, replies);
    QFETCH(QString, requests);
    QFETCH(Step, end);
    QFETCH(QString, states);
    QFETCH(bool, block);
    QFETCH(bool, heard);
    PollRound p(station);
    p.start(0);
    QStringList sent;
    // begin() hands out the first request; each later one is fetched with request() after take()
    // has returned Next.
    sent << readText(p.begin());
    QCOMPARE(p.request()[0], std::uint8_t(station));
    const QStringList tokens = replies.split(QLatin1Char(' '));
    // "answer from station 0 to station 5": the module answers as station 0.
    const int answering = replies == QLatin1String("in=00") && station == 5 ? 0 : station;
    Step step = Step::Next;
    for (int i = 0; i < tokens.size(); ++i) {
        // The round must still be open before each reply is handed over, so one that ends with
        // replies left over fails here.
        QCOMPARE(step, Step::Next);
        step = p.take(replyFor(tokens[i], p.request(), answering), 10 * (i + 1));
        if (step == Step::Next) sent << readText(p.request());
    }
    QCOMPARE(sent.join(QLatin1Char(' ')), requests);
    QCOMPARE(step, end);
    QVERIFY(!p.underWay());
    QCOMPARE(statesText(p.states()), states);
    QCOMPARE(p.blockRead(), block);
    QCOMPARE(p.heard(), heard);
    QCOMPARE(p.rounds(), 1L);
    QCOMPARE(p.failedRounds(), end == Step::Failed ? 1L : 0L);
    // No start or earlier round supplies a sign of life, so a single round without one is enough
    // to be silent.
    QCOMPARE(p.silent(), !heard);
    if (end == Step::Failed) QVERIFY(!p.lastProblem().empty());
}

// Rounds in turn: changes against the state last confirmed (not against a
// failed round's Unknown), each with the time of the read that saw it;
// silence reported once when it begins and once when it ends.
void TestPollRound::acrossRounds() {
    PollRound p;
    std::vector<PollRound::Event> events;
    // Set before start() so that the Started event is caught too.
    p.setEventSink([&](const PollRound::Event& e) { events.push_back(e); });
    std::int64_t now = 1000;
    p.start(now);
    // The inputs' answer comes 10 ms after the last step and the relays' 20 ms after that. When
    // the first read ends the round, the second is skipped, so a silent round moves the clock by
    // only 10 ms and its relay text goes unused.
    const auto round = [&](const QString& inputs, const QString& relays) {
        p.begin();
        now += 10;
        if (p.take(replyFor(inputs, p.request(), 0), now) != Step::Next) return;
        now += 20;
        p.take(replyFor(relays, p.request(), 0), now);
    };
    // The first sound round sets the starting states and reports no changes.
    round(QStringLiteral("in=00"), QStringLiteral("blk=0,0,0,0,0,0"));   // 1010, 1030
    round(QStringLiteral("in=02"), QStringLiteral("blk=0,0,1,0,0,0"));   // 1040, 1060: IN2, RY3
    round(QStringLiteral("in=02"), QStringLiteral("crc"));               // failed
    round(QStringLiteral("silent"), QString());                          // failed, silent from here
    round(QStringLiteral("silent"), QString());
    round(QStringLiteral("in=02"), QStringLiteral("blk=0,0,1,0,0,0"));   // 1110, 1130: nothing changed
    round(QStringLiteral("in=00"), QStringLiteral("blk=0,0,1,0,0,0"));   // 1140: IN2 off
    p.stop(now, "closed");

    QStringList seen;
    for (const PollRound::Event& e : events) {
        switch (e.kind) {
        case Kind::Started: seen << QStringLiteral("start@%1").arg(e.atMs); break;
        case Kind::Change:
            seen << QStringLiteral("%1=%2@%3")
                        .arg(QLatin1String(PollRound::ChannelName(e.channel)))
                        .arg(e.state == PollRound::State::On ? 1 : 0)
                        .arg(e.atMs);
            break;
        case Kind::RoundFailed: seen << QStringLiteral("failed@%1").arg(e.atMs); break;
        case Kind::SilenceBegan: seen << QStringLiteral("silent@%1").arg(e.atMs); break;
        case Kind::SilenceEnded: seen << QStringLiteral("heard@%1 after %2").arg(e.atMs).arg(e.silentMs); break;
        case Kind::Stopped:
            seen << QStringLiteral("stop@%1 %2").arg(e.atMs).arg(QString::fromStdString(e.reason));
            break;
        }
    }
    // The second round reads at 1040 and 1060, and each change carries the time of its own read.
    // The third fails at 1090, the silent ones at 1100 and 1110. The sixth reads at 1120 and 1140,
    // and the silence of 70 ms counts back from 1140 to 1070, the third round's good inputs'
    // answer, not to the failed CRC at 1090. The last round reads at 1150 and 1170.
    QCOMPARE(seen.join(QLatin1Char(' ')),
             QStringLiteral("start@1000 IN2=1@1040 RY3=1@1060 failed@1090 failed@1100 silent@1100 failed@1110 "
                            "heard@1140 after 70 IN2=0@1150 stop@1170 closed"));
    QCOMPARE(p.rounds(), 7L);
    // Rounds three to five failed, which leaves four sound ones. The three changes are IN2 on, RY3
    // on and IN2 off; the return from Unknown in the sixth round adds none.
    QCOMPARE(p.failedRounds(), 3L);
    QCOMPARE(p.soundRounds(), 4L);
    QCOMPARE(p.changes(), 3L);
    QCOMPARE(p.lastHeardMs(), std::int64_t(1170));
    QVERIFY(!p.running());
}

// Once refused, the block read is not tried again until the next start.
void TestPollRound::blockReadStaysOff() {
    PollRound p;
    p.start(0);
    p.begin();
    QCOMPARE(p.take(replyFor(QStringLiteral("in=00"), p.request(), 0), 1), Step::Next);
    // The refusal returns Next, not Failed, because the single reads take over within the same
    // round.
    QCOMPARE(p.take(replyFor(QStringLiteral("exc=02"), p.request(), 0), 2), Step::Next);
    for (int n = 0; n < 6; ++n) p.take(replyFor(QStringLiteral("ry=0"), p.request(), 0), 3);
    QCOMPARE(p.soundRounds(), 1L);
    // A second round without a new start(), so the refusal from the first must still be
    // remembered.
    p.begin();
    p.take(replyFor(QStringLiteral("in=00"), p.request(), 0), 4);
    QCOMPARE(readText(p.request()), QStringLiteral("003C:1"));
    p.take(replyFor(QStringLiteral("ry=1"), p.request(), 0), 5);
    for (int n = 1; n < 6; ++n) p.take(replyFor(QStringLiteral("ry=0"), p.request(), 0), 6);
    QCOMPARE(p.changes(), 1L);
    QCOMPARE(statesText(p.states()), QStringLiteral("0000 100000"));
    // A new start() on the same object allows the block read again, as the six-register request
    // below shows.
    p.start(10);
    p.begin();
    p.take(replyFor(QStringLiteral("in=00"), p.request(), 0), 11);
    QCOMPARE(readText(p.request()), QStringLiteral("003C:6"));
}

QTEST_MAIN(TestPollRound)
#include "test_pollround.moc"
