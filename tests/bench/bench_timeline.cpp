// Figures of the record: the timeline's memory after a simulated day at 10
// changes a second, a redraw of that day at full zoom-out and at a minute
// across, and what post() costs the poll while the log writes. Prints only.
//
// TQ38_SHOT_DIR=dir also saves the window over the day as dir/timeline-day.png.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "Language.h"
#include "LogWriter.h"
#include "TestUtil.h"
#include "Timeline.h"
#include "TimelineCanvas.h"
#include "TimelineWindow.h"

using record::Level;

namespace {

constexpr qint64 kStart = 1767225600000;   // 2026-01-01T00:00:00Z
// 24 h in milliseconds; at one round per 100 ms, feedDay() makes 864,000 rounds of it.
constexpr qint64 kDayMs = 86400000;

// A day of rounds every 100 ms, each changing one channel (round robin), with
// an outage of 30 failed rounds every ten minutes.
void feedDay(record::Timeline& t) {
    // The live start goes in first, at kStart itself; the rounds follow from kStart + 100 ms.
    record::Event e;
    e.timeMs = kStart;
    e.kind = record::EventKind::LiveStart;
    t.feed(e);
    record::States s = record::AllAt(Level::Off);
    for (qint64 i = 1; i <= kDayMs / 100; ++i) {
        record::Event r;
        r.timeMs = kStart + i * 100;
        // 6000 rounds of 100 ms are ten minutes, so rounds 6000 to 6029 fail, which is 600.0 s to
        // 602.9 s. Counting starts at 1, so the outage at the start of the day has 29 rounds, and
        // round 864,000 is itself a failed one.
        if (i % 6000 < 30) {
            r.kind = record::EventKind::FailedRound;
        } else {
            // The channel comes from the round number, so the channels whose turn falls in an
            // outage are passed over and keep their level. s lives outside the loop and carries
            // the levels across the gap.
            const int c = static_cast<int>(i % record::kChannels);
            s[c] = s[c] == Level::On ? Level::Off : Level::On;
            r.kind = record::EventKind::Answered;
            r.states = s;
        }
        t.feed(r);
    }
}

// Takes a copy, so sorting leaves the caller's order alone. With the 15 samples used here it
// returns element 7, the true middle; an even count would give the upper of the two middle values.
// v must not be empty.
double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}   // namespace

// The checks here cover setup, not figures. The slots run in declaration order in one process, so
// each measures its resident growth from its own baseline.
class BenchTimeline : public QObject {
    Q_OBJECT
private slots:
    void memoryAndRedraw() {
        const long before = rssKiB();
        auto* timeline = new record::Timeline;
        QElapsedTimer feedTime;
        feedTime.start();
        feedDay(*timeline);
        const qint64 feedMs = feedTime.elapsed();
        // Read before the window exists, so the growth covers the timeline and not the widgets.
        const long after = rssKiB();
        std::printf("timeline, a day at 10 changes/s: %zu runs (bound %zu, %zu dropped), %.1f MB by the runs' "
                    "allocation, resident +%.1f MB; fed in %lld ms\n",
                    timeline->runCount(), timeline->maxRuns(), timeline->droppedRuns(),
                    timeline->memoryBytes() / 1048576.0, (after - before) / 1024.0, static_cast<long long>(feedMs));

        TimelineWindow w(*timeline);
        TimelineCanvas* c = w.canvas();
        // The clock is pinned to the end of the simulated day, because the fed times have nothing
        // to do with the real date.
        c->setClock([] { return kStart + kDayMs; });
        w.resize(1000, 480);
        w.show();
        // The canvas size is read after the window is exposed, so the images have the size the
        // layout gave it.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QSize size = c->size();
        for (const auto& [name, span] : {std::pair<const char*, double>{"a day (full zoom-out)", double(kDayMs)},
                                         {"an hour", 3600e3},
                                         {"a minute", 60e3}}) {
            c->setView(static_cast<double>(kStart + kDayMs), span);
            QImage img(size, QImage::Format_RGB32);
            std::vector<double> times;
            for (int i = 0; i < 15; ++i) {
                // Timing covers the painter's construction and end() as well as render(), so
                // drawing is finished when the clock is read. Drawing to an image keeps the screen
                // out of the figure.
                QElapsedTimer t;
                t.start();
                QPainter p(&img);
                c->render(p, size);
                p.end();
                times.push_back(t.nsecsElapsed() / 1e6);
            }
            std::printf("redraw over %s, %dx%d: median %.2f ms, worst %.2f ms\n", name, size.width(), size.height(),
                        medianMs(times), *std::max_element(times.begin(), times.end()));
        }
        const QByteArray shots = qgetenv("TQ38_SHOT_DIR");
        if (!shots.isEmpty()) {
            c->setView(static_cast<double>(kStart + kDayMs), double(kDayMs));
            w.grab().save(QString::fromLocal8Bit(shots) + "/timeline-day.png");
            c->setView(static_cast<double>(kStart + 600000 + 4000), 8000);
            // 601 s into the day is round 6010, and 6010 % 6000 = 10, so the cursor stands inside
            // the ten-minute outage.
            c->setCursorMs(kStart + 600000 + 1000);
            w.grab().save(QString::fromLocal8Bit(shots) + "/timeline-seconds.png");
            QTemporaryDir dir;
            // The language settings go to a temporary directory, which keeps the user's own out of
            // it.
            Language lang(dir.filePath("settings.ini"));
            lang.apply(Language::English);
            // Lets events queued by the language change run before the window is grabbed.
            QCoreApplication::processEvents();
            w.grab().save(QString::fromLocal8Bit(shots) + "/timeline-seconds-en.png");
            lang.apply(Language::Chinese);
        }

        // The window open and following, repainting four times a second.
        QElapsedTimer clock;
        clock.start();
        // The present starts 60 s before the end of the fed day and advances in real time. Two
        // measurements of 3 s each leave it well inside the recorded data.
        c->setClock([&] { return kStart + kDayMs - 60000 + clock.elapsed(); });
        for (const auto& [name, span] : {std::pair<const char*, double>{"a day", double(kDayMs)}, {"a minute", 60e3}}) {
            c->goToPresent();
            // now() is asked again on each pass, since the clock has moved on by about 3 s after
            // the first.
            c->setView(static_cast<double>(c->now()), span);
            const CpuUse use = cpuWhileEventLoopRunsFor(3000);
            std::printf("timeline open, following, %s across: %.2f %% of a core over %lld ms\n", name,
                        use.percentOfCore, use.wallMs);
        }
        delete timeline;
    }

    // The record full: the bound's 2,000,000 runs over a day (each round
    // flips three channels), and more dropped at the front.
    void atTheBound() {
        const long before = rssKiB();
        auto* timeline = new record::Timeline;
        record::Event e;
        e.timeMs = kStart;
        e.kind = record::EventKind::LiveStart;
        timeline->feed(e);
        record::States s = record::AllAt(Level::Off);
        const qint64 rounds = 800000;
        for (qint64 i = 1; i <= rounds; ++i) {
            record::Event r;
            // Multiplying first keeps the division exact: 86,400,000 / 800,000 gives a round every
            // 108 ms, the last one at the end of the day. The product, about 6.9e13, fits in 64
            // bits.
            r.timeMs = kStart + i * kDayMs / rounds;
            for (int k = 0; k < 3; ++k) {
                // Consecutive rounds take consecutive triples, 3 to 5 for i = 1 and 6 to 8 for i =
                // 2, wrapping at kChannels. That makes 2.4 million flips in all, more than the
                // bound of 2,000,000 runs.
                Level& l = s[(i * 3 + k) % record::kChannels];
                l = l == Level::On ? Level::Off : Level::On;
            }
            r.states = s;
            timeline->feed(r);
        }
        const long after = rssKiB();
        TimelineCanvas c(*timeline);
        c.setClock([] { return kStart + kDayMs; });
        // This canvas has no window to lay it out, so it gets its size by hand before the image is
        // made from it.
        c.resize(1000, 420);
        c.setView(static_cast<double>(kStart + kDayMs), double(kDayMs));
        QImage img(c.size(), QImage::Format_RGB32);
        std::vector<double> times;
        for (int i = 0; i < 15; ++i) {
            QElapsedTimer t;
            t.start();
            QPainter p(&img);
            c.render(p, c.size());
            p.end();
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("timeline at its bound: %zu runs (%zu dropped, the record now starts %.1f h into the day), "
                    "%.1f MB by the runs' allocation, resident +%.1f MB (less where freed memory was reused); "
                    "redraw over the day: median %.2f ms, worst %.2f ms\n",
                    timeline->runCount(), timeline->droppedRuns(), (timeline->horizonMs() - kStart) / 3600e3,
                    timeline->memoryBytes() / 1048576.0, (after - before) / 1024.0, medianMs(times), *std::max_element(times.begin(), times.end()));
        delete timeline;
    }

    // The poll's side of logging: the time post() takes, while the writer's
    // thread writes every line to a file and syncs it.
    void postCost() {
        QTemporaryDir dir;
        record::LogWriter w;
        record::LogOptions o;
        // An empty result from start() means the log is open; anything else ends the test here.
        QVERIFY(w.start(dir.filePath("bench.csv").toStdString(), o).empty());
        std::vector<double> us;
        record::States s = record::AllAt(Level::Off);
        const int n = 20000;
        // Reserved up front so that the vector does not reallocate between posts.
        us.reserve(n);
        for (int i = 0; i < n; ++i) {
            record::Event e;
            // The stamps are 100 ms apart, but nothing waits between posts: 2000 s of events
            // arrive in one burst.
            e.timeMs = kStart + i * 100;
            Level& l = s[i % record::kChannels];
            l = l == Level::On ? Level::Off : Level::On;
            e.states = s;
            const auto t0 = std::chrono::steady_clock::now();
            w.post(e);
            // The clock is read before push_back() runs, so storing the sample is not part of it.
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        QElapsedTimer drain;
        drain.start();
        // Flushed before the counters are read, so that the printed line counts include the
        // backlog.
        w.flush();
        // The percentiles below index the sorted samples: 10,000 for the median, 19,800 for the
        // 99th, and the last for the worst.
        std::sort(us.begin(), us.end());
        std::printf("log post(), %d events as fast as they come: median %.2f us, 99th %.2f us, worst %.1f us; "
                    "%llu lines written, %llu dropped, drained %lld ms after the last\n",
                    n, us[n / 2], us[n * 99 / 100], us.back(), static_cast<unsigned long long>(w.linesWritten()),
                    static_cast<unsigned long long>(w.eventsDropped()), static_cast<long long>(drain.elapsed()));
        w.stop();
    }
};

// Supplies main() and the application object that the widgets need before a slot runs.
QTEST_MAIN(BenchTimeline)
#include "bench_timeline.moc"
