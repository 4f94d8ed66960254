// The one mapping from a poll round to the record's events (PollRecorder),
// which the window and tq38ctl watch both use: a table of the round's events
// and steps and the record event each gives, if any.
#include "PollRecord.h"

#include <QtTest>

#include <vector>

namespace {

// The recorder adds this to the round's own times: an event at 250 must come out as 1700000000250.
constexpr std::int64_t kOffset = 1'700'000'000'000;   // the wall clock at the round's 0

// The recorder's callback holds this object's address and appends to events, so a Fed must stay
// where it was built: a copy or a move would leave the callback writing to the old object. events
// stands before recorder so that it exists first.
struct Fed {
    std::vector<record::Event> events;
    record::PollRecorder recorder{[this](const record::Event& e) { events.push_back(e); }};
    PollRound round{5};
    Fed() {
        recorder.setEndpoint("COM3");
        recorder.setWallOffsetMs(kOffset);
    }
};

PollRound::Event roundEvent(PollRound::Event::Kind kind, std::int64_t at, const std::string& reason = {}) {
    PollRound::Event e;
    e.kind = kind;
    e.atMs = at;
    e.reason = reason;
    return e;
}

}   // namespace

// QFETCH and addColumn carry values in a QVariant, which needs the enum declared as a metatype.
// The macro has to stand at global scope and before the first use of the type.
Q_DECLARE_METATYPE(PollRound::Event::Kind)

class TestPollRecord : public QObject {
    Q_OBJECT
private slots:
    void roundEvents_data();
    void roundEvents();
    void steps_data();
    void steps();
    void offlineAndReconnect();
};

void TestPollRecord::roundEvents_data() {
    using K = PollRound::Event::Kind;
    QTest::addColumn<K>("kind");
    // The expected kind is kept as an int so that -1 can stand for no event, a value outside the
    // kinds listed here.
    QTest::addColumn<int>("gives");   // record::EventKind, -1: nothing
    QTest::newRow("started: live start") << K::Started << int(record::EventKind::LiveStart);
    QTest::newRow("round failed") << K::RoundFailed << int(record::EventKind::FailedRound);
    QTest::newRow("stopped: live stop") << K::Stopped << int(record::EventKind::LiveStop);
    QTest::newRow("a change: the round's end says it") << K::Change << -1;
    QTest::newRow("silence begins: the failed rounds say it") << K::SilenceBegan << -1;
    QTest::newRow("silence ends") << K::SilenceEnded << -1;
}

// The same reason text goes in with each kind, yet it may come out only in a failed round.
// Likewise the endpoint appears only in a live start, although the recorder knows it throughout.
// This keeps the fields of one event from leaking into another.
void TestPollRecord::roundEvents() {
    QFETCH(PollRound::Event::Kind, kind);
    QFETCH(int, gives);
    Fed f;
    f.recorder.onEvent(roundEvent(kind, 250, "no answer"), f.round);
    if (gives < 0) {
        QVERIFY(f.events.empty());
        return;
    }
    QCOMPARE(f.events.size(), std::size_t(1));
    const record::Event& e = f.events[0];
    QCOMPARE(int(e.kind), gives);
    QCOMPARE(e.timeMs, kOffset + 250);
    QCOMPARE(e.endpoint, std::string(gives == int(record::EventKind::LiveStart) ? "COM3" : ""));
    // The station comes from the round that was passed along, PollRound{5}, not from a setting of
    // the recorder.
    if (gives == int(record::EventKind::LiveStart)) QCOMPARE(e.station, 5);
    QCOMPARE(e.error, std::string(gives == int(record::EventKind::FailedRound) ? "no answer" : ""));
}

void TestPollRecord::steps_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("answered");
    QTest::newRow("sound: answered") << int(PollRound::Step::Sound) << true;
    QTest::newRow("next read: nothing yet") << int(PollRound::Step::Next) << false;
    QTest::newRow("failed: the round's event says it") << int(PollRound::Step::Failed) << false;
}

// A step carries no time of its own, so the caller hands it in: 400 here, which becomes kOffset +
// 400. Only the Sound step gives an event; the other two must leave the list empty.
void TestPollRecord::steps() {
    QFETCH(int, step);
    QFETCH(bool, answered);
    Fed f;
    f.recorder.onStep(static_cast<PollRound::Step>(step), f.round, 400);
    QCOMPARE(f.events.size(), std::size_t(answered ? 1 : 0));
    if (!answered) return;
    QCOMPARE(f.events[0].kind, record::EventKind::Answered);
    QCOMPARE(f.events[0].timeMs, kOffset + 400);
    // Before any sound round every channel is unknown.
    QVERIFY(f.events[0].states == record::AllAt(record::Level::Unknown));
}

// offline and reconnected are called directly, without a round. The times are compared by their
// difference, 3000 - 1000 = 2000 ms, which is what the length of a gap is worked out from.
void TestPollRecord::offlineAndReconnect() {
    Fed f;
    f.recorder.offline("device went away", 1000);
    f.recorder.reconnected(3000);
    QCOMPARE(f.events.size(), std::size_t(2));
    QCOMPARE(f.events[0].kind, record::EventKind::OfflineGap);
    QCOMPARE(f.events[0].error, std::string("device went away"));
    QCOMPARE(f.events[1].kind, record::EventKind::Reconnect);
    QCOMPARE(f.events[1].timeMs - f.events[0].timeMs, std::int64_t(2000));
    // The levels as the round keeps them.
    PollRound::States s{};
    // Levels are mapped channel by channel at the same index. Index 1 and the last index, 9, are
    // set apart from the rest, so a shifted or shortened mapping fails.
    s.fill(PollRound::State::Off);
    s[1] = PollRound::State::On;
    s[9] = PollRound::State::Unknown;
    const record::States levels = record::LevelsOf(s);
    QCOMPARE(levels[0], record::Level::Off);
    QCOMPARE(levels[1], record::Level::On);
    QCOMPARE(levels[9], record::Level::Unknown);
}

QTEST_APPLESS_MAIN(TestPollRecord)
#include "test_pollrecord.moc"
