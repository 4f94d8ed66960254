// The timeline's record: runs, unknown spans, gaps, the cursor's lookup, the
// count of changes, the bound; and the view's zoom and scroll arithmetic.
#include <QtTest>

#include "RecordScript.h"
#include "Timeline.h"
#include "TimelineViewport.h"

using record::Level;
using record::Timeline;
using record::Viewport;

namespace {

// Without a base time the script's numbers are the event times in ms, so a row's times can be read
// straight off its script. The bound can be lowered to make old runs drop.
Timeline timelineOf(const QString& script, std::size_t maxRuns = Timeline::kDefaultMaxRuns) {
    Timeline t(maxRuns);
    for (const record::Event& e : eventsOf(script)) t.feed(e);
    return t;
}

// The levels are known from 1100 to 1400, from 1600 to 1700 and from 1900 to 2000. Between these
// they are unknown, and before 1000 and from 2000 on there is no record. The two literals are
// joined into one script, so the semicolon at the end of the first is needed.
const char* const kDay =
    "1000 start; 1100 ans 1000000000; 1200 ans 1000000000; 1300 ans 1100000000; 1400 fail; 1500 fail;"
    "1600 ans 0100000001; 1700 off; 1800 back; 1900 ans 0100000001; 2000 stop";

}   // namespace

class TestTimeline : public QObject {
    Q_OBJECT
private slots:
    void cursorLookup_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<qint64>("at");
        // One character for each channel, IN1 to IN4 and then RY1 to RY6. A dash means that
        // nothing was recorded at that time, a question mark that the record was running but the
        // level was not known.
        QTest::addColumn<QString>("states");
        QTest::newRow("before anything") << QString(kDay) << qint64(999) << "----------";
        QTest::newRow("started, no answer yet") << QString(kDay) << qint64(1050) << "??????????";
        // A run includes the time it starts at: at 1100 the answer already counts, and in the same
        // way the stop at 2000 already gives dashes.
        QTest::newRow("first answer, on its time") << QString(kDay) << qint64(1100) << "1000000000";
        QTest::newRow("an answer without change") << QString(kDay) << qint64(1250) << "1000000000";
        QTest::newRow("IN2 went on") << QString(kDay) << qint64(1399) << "1100000000";
        QTest::newRow("failed rounds: unknown") << QString(kDay) << qint64(1450) << "??????????";
        QTest::newRow("answered again") << QString(kDay) << qint64(1650) << "0100000001";
        QTest::newRow("offline gap") << QString(kDay) << qint64(1750) << "??????????";
        QTest::newRow("reconnected, no answer yet") << QString(kDay) << qint64(1850) << "??????????";
        QTest::newRow("after the stop") << QString(kDay) << qint64(2000) << "----------";
        QTest::newRow("long after the stop") << QString(kDay) << qint64(99999) << "----------";
        // The last run has no end until another event comes, so its levels hold for whatever later
        // time is asked for.
        QTest::newRow("reading goes on to the present") << "0 start; 10 ans 1111000000" << qint64(1000000) << "1111000000";
        // Here a channel without a level becomes unknown. The log composer differs: it keeps the
        // last level for such a channel.
        QTest::newRow("a partial answer keeps unknown") << "0 start; 10 ans 1??1000000" << qint64(20) << "1??1000000";
        QTest::newRow("two levels at one time: the last") << "0 start; 10 ans 1000000000; 10 ans 0000000000" << qint64(10)
                                                          << "0000000000";
        // The times of the record don't go back. The answer stamped 20 comes after the one at 50
        // and is placed at 50, so at 40 the levels are still the unknown ones from the start.
        QTest::newRow("an event out of order: at the last time") << "0 start; 50 ans 1000000000; 20 ans 0000000000"
                                                                  << qint64(40) << "??????????";
    }
    void cursorLookup() {
        QFETCH(QString, script);
        QFETCH(qint64, at);
        QFETCH(QString, states);
        const Timeline t = timelineOf(script);
        QCOMPARE(textOf(t.statesAt(at)), states);
    }

    // Changes in (from, to]: on/off against the last on/off before, also
    // across an unknown span.
    void changeCount_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("channel");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<int>("changes");
        // IN1 is first known, on, at 1100, which is no change. It is unknown from 1400 and comes
        // back off at 1600; compared with the last known level that is one change.
        QTest::newRow("IN1: on, then off after the outage") << QString(kDay) << 0 << qint64(0) << qint64(3000) << 1;
        QTest::newRow("IN2: one change") << QString(kDay) << 1 << qint64(0) << qint64(3000) << 1;
        QTest::newRow("IN2: its time is in (from, to]") << QString(kDay) << 1 << qint64(1299) << qint64(1300) << 1;
        // The start of the span is left out and its end is included, so adjoining spans such as
        // (0, 1300] and (1300, 3000] count the change at 1300 once between them.
        QTest::newRow("IN2: from at its time excludes it") << QString(kDay) << 1 << qint64(1300) << qint64(3000) << 0;
        QTest::newRow("RY6: first answer is no change, off to on is") << QString(kDay) << 9 << qint64(0) << qint64(3000) << 1;
        QTest::newRow("RY1: never changed") << QString(kDay) << 4 << qint64(0) << qint64(3000) << 0;
        // IN2 is on before the gap at 1700 and on again at 1900. Passing through unknown is not a
        // change in itself.
        QTest::newRow("same across offline: no change") << QString(kDay) << 1 << qint64(1650) << qint64(3000) << 0;
        // A span whose end lies before its start holds no changes; the count is 0 and not an
        // error.
        QTest::newRow("empty span") << QString(kDay) << 0 << qint64(2000) << qint64(1000) << 0;
        // Four answers give three changes, because the first one has no earlier level to differ
        // from.
        QTest::newRow("flips") << "0 start; 1 ans 1000000000; 2 ans 0000000000; 3 ans 1000000000; 4 ans 0000000000" << 0
                               << qint64(0) << qint64(4) << 3;
        // The change at 2 falls on the open end of (2, 3] and is left out; the one at 3 is
        // counted.
        QTest::newRow("flips, a part") << "0 start; 1 ans 1000000000; 2 ans 0000000000; 3 ans 1000000000; 4 ans 0000000000"
                                       << 0 << qint64(2) << qint64(3) << 1;
        // The last known level outlives a stop and a new start, so on at 1 and off at 4 differ
        // even though nothing was recorded between 2 and 3.
        QTest::newRow("a stop and a start between: a change") << "0 start; 1 ans 1000000000; 2 stop; 3 start; 4 ans 0000000000"
                                                              << 0 << qint64(0) << qint64(9) << 1;
    }
    void changeCount() {
        QFETCH(QString, script);
        QFETCH(int, channel);
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(int, changes);
        QCOMPARE(int(timelineOf(script).changesIn(channel, from, to)), changes);
    }

    // What a column of the drawing covers: the levels in [from, to).
    void levelsInSpan_data() {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<unsigned>("levels");
        // The result is a set with one bit for each level that occurs in the span, so a narrow
        // column can show several levels at once.
        const unsigned off = 1u << int(Level::Off), on = 1u << int(Level::On), unk = 1u << int(Level::Unknown),
                       none = 1u << int(Level::None);
        QTest::newRow("before the start") << qint64(0) << qint64(500) << none;
        // None up to 1000, unknown up to 1100, then on: three levels in one span.
        QTest::newRow("over the start") << qint64(900) << qint64(1150) << (none | unk | on);
        // The end is left out, so the unknown run that starts at 1400 adds no bit. Changes are
        // counted over (from, to], the other way round.
        QTest::newRow("IN1 on only") << qint64(1100) << qint64(1400) << on;
        QTest::newRow("on, unknown, off") << qint64(1300) << qint64(1700) << (on | unk | off);
        QTest::newRow("after the stop") << qint64(2000) << qint64(5000) << none;
    }
    void levelsInSpan() {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(unsigned, levels);
        QCOMPARE(timelineOf(kDay).levelsIn(0, from, to), levels);
    }

    // Runs, not samples: answers without a change add nothing.
    void answersWithoutChangeAddNoRun() {
        // Each channel ends with two runs, the unknown one from the start and the one from the
        // first answer. The other 9999 answers repeat those levels and must not make the record
        // grow.
        Timeline t;
        t.feed(eventsOf("0 start").front());
        for (int i = 1; i <= 10000; ++i) t.feed(eventsOf(QString("%1 ans 1010101010").arg(i)).front());
        QCOMPARE(t.runCount(), std::size_t(2 * record::kChannels));
        QCOMPARE(textOf(t.statesAt(5000)), QString("1010101010"));
    }

    // Past the bound the oldest runs go, and the record starts later.
    void boundDropsTheOldest() {
        // IN1 flips at each of the 1000 answers and makes far more runs than the bound allows, so
        // old ones have to go.
        const std::size_t bound = 100;
        Timeline t(bound);
        t.feed(eventsOf("0 start").front());
        for (int i = 1; i <= 1000; ++i)
            t.feed(eventsOf(QString("%1 ans %2000000000").arg(i * 10).arg(i % 2)).front());
        QVERIFY(t.runCount() <= bound);
        QVERIFY(t.droppedRuns() > 0);
        // The start event was at 0, so a later horizon shows that the record's beginning has
        // moved. Just before the horizon the level must be None: dropped history may not look like
        // a known level.
        QVERIFY(t.horizonMs() > 0);
        QCOMPARE(t.statesAt(t.horizonMs() - 1)[0], Level::None);
        // What is kept is still right: IN1 is i % 2 from i * 10 on.
        QCOMPARE(t.levelAt(0, 9995), Level::On);    // i = 999
        QCOMPARE(t.levelAt(0, 10000), Level::Off);  // i = 1000
        QCOMPARE(t.levelAt(0, 9985), Level::Off);   // i = 998
        // The span leaves out the flip at 9900 and takes in those from 9910 to 10000, ten in all.
        QCOMPARE(int(t.changesIn(0, 9900, 10000)), 10);
        // The other nine never changed: their single runs stay.
        QCOMPARE(t.levelAt(5, 10000), Level::Off);
    }

    // After clear the object can be used again. The time 1300, which had known levels before, must
    // give dashes, and the horizon is then set by the next event fed, at 5000.
    void clearForgetsAll() {
        Timeline t = timelineOf(kDay);
        t.clear();
        QVERIFY(t.empty());
        QCOMPARE(t.runCount(), std::size_t(0));
        QCOMPARE(textOf(t.statesAt(1300)), QString("----------"));
        // These times are later than those of kDay, and the record starts with them as it would in
        // a new Timeline.
        for (const record::Event& e : eventsOf("5000 start; 5100 ans 1000000000")) t.feed(e);
        QCOMPARE(t.horizonMs(), qint64(5000));
        QCOMPARE(textOf(t.statesAt(5100)), QString("1000000000"));
    }

    void zoom_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("factor");
        QTest::addColumn<double>("msPerPx");
        QTest::addColumn<double>("endMs");
        // From 1000 px at 10 ms a pixel ending at 100000 (a span of 10 s).
        QTest::newRow("in x2 at the right edge") << 1000.0 << 2.0 << 5.0 << 100000.0;
        QTest::newRow("out x2 at the right edge") << 1000.0 << 0.5 << 20.0 << 100000.0;
        // At 10 ms a pixel the time under x = 500 is 95000. At 5 ms a pixel the 500 pixels to its
        // right cover 2500 ms, so the view must end at 97500.
        QTest::newRow("in x2 at the middle") << 500.0 << 2.0 << 5.0 << 97500.0;
        // The left edge shows 90000 and stays; 1000 pixels at 5 ms then end at 95000.
        QTest::newRow("in x2 at the left edge") << 0.0 << 2.0 << 5.0 << 95000.0;
        // 10 / 100 would be 0.1 ms a pixel, which is held at 1. The right edge is the fixed point,
        // so endMs doesn't move.
        QTest::newRow("in too far: 1 ms a pixel") << 1000.0 << 100.0 << 1.0 << 100000.0;
        // The limit applies to the whole span, so the largest scale depends on the width:
        // kMaxSpanMs divided by the 1000 pixels.
        QTest::newRow("out too far: eight days across") << 1000.0 << 1e-9 << Viewport::kMaxSpanMs / 1000 << 100000.0;
        // A factor of 0 can't be divided by; the view is returned as it was.
        QTest::newRow("no factor") << 500.0 << 0.0 << 10.0 << 100000.0;
    }
    void zoom() {
        QFETCH(double, x);
        QFETCH(double, factor);
        QFETCH(double, msPerPx);
        QFETCH(double, endMs);
        Viewport v;
        v.widthPx = 1000;
        v.msPerPx = 10;
        v.endMs = 100000;
        const Viewport z = v.zoomedAround(x, factor);
        QCOMPARE(z.msPerPx, msPerPx);
        QCOMPARE(z.endMs, endMs);
        // The time under x stays there, unless the scale was clamped.
        if (z.msPerPx == v.msPerPx / factor) QCOMPARE(z.timeAt(x), v.timeAt(x));
    }

    void scrollAndClamp_data() {
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("firstMs");
        QTest::addColumn<double>("nowMs");
        QTest::addColumn<double>("endMs");
        // 1000 px at 10 ms a pixel ending at 100000.
        QTest::newRow("back 100 px") << -100.0 << 0.0 << 100000.0 << 99000.0;
        QTest::newRow("forward past the present") << 100.0 << 0.0 << 100000.0 << 100000.0;
        // 9000 pixels back is 90000 ms, which would end the view at 10000. The earliest end
        // allowed is the record's start plus the span, 50000 + 10000 = 60000.
        QTest::newRow("back past the record's start") << -9000.0 << 50000.0 << 100000.0 << 60000.0;
        // The record is 5000 ms long and the view 10000 ms. Both limits can't hold at once; the
        // one at the present wins, and the left part of the view lies before the record.
        QTest::newRow("a record shorter than the screen") << -500.0 << 95000.0 << 100000.0 << 100000.0;
        // The clamp only limits: when the present moves on, the view stays at its end time and
        // doesn't follow.
        QTest::newRow("the present moved on") << 0.0 << 0.0 << 200000.0 << 100000.0;
    }
    void scrollAndClamp() {
        QFETCH(double, dx);
        QFETCH(double, firstMs);
        QFETCH(double, nowMs);
        QFETCH(double, endMs);
        Viewport v;
        v.widthPx = 1000;
        v.msPerPx = 10;
        v.endMs = 100000;
        // The order matters: the scroll may run past either limit, and the clamp then brings the
        // view back.
        QCOMPARE(v.scrolledBy(dx).clampedTo(firstMs, nowMs).endMs, endMs);
    }

    void timeAndXAreInverse() {
        Viewport v;
        v.widthPx = 800;
        v.msPerPx = 37.5;
        // This is as large as a present-day time in ms since 1970, where precision would be lost
        // first. A double near 1.7e12 still resolves well under a thousandth of a ms.
        v.endMs = 1.7e12;
        for (double x : {0.0, 1.0, 399.5, 800.0}) QCOMPARE(v.xAt(v.timeAt(x)), x);
        QCOMPARE(v.timeAt(800), v.endMs);
        QCOMPARE(v.timeAt(0), v.startMs());
        // A change of width keeps the scale and the right edge, so the left edge moves: 400 pixels
        // at 37.5 ms now begin 15000 ms before the end.
        const Viewport r = v.resized(400);
        QCOMPARE(r.endMs, v.endMs);
        QCOMPARE(r.msPerPx, v.msPerPx);
    }
};

QTEST_APPLESS_MAIN(TestTimeline)
#include "test_timeline.moc"
