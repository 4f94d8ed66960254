// Figures of 实时读取: a flipped input to its indicator (and where its time
// goes) and an operator's press to the wire, in real time against tq38sim;
// the window's CPU while reading and idle; the monitor box's memory over an
// hour of changes on simulated time; the whole window's memory over a real
// run (TQ38_LIVE_SOAK_S seconds). Prints only.
#include "FakeClock.h"
#include "FakePortLayer.h"
#include "FrameCodec.h"
#include "LayerModules.h"
#include "LiveReader.h"
#include "MonitorBox.h"
#include "RecordKeeper.h"
#include "RealWindow.h"
#include "Reconnector.h"
#include "RequestQueue.h"
#include "SimProcess.h"
#include "TestUtil.h"
#include "cComm.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The heap's bytes in use (glibc), in kB; -1 elsewhere.
long heapInUseKb() {
#if defined(__GLIBC__)
    return static_cast<long>(mallinfo2().uordblks / 1024);
#else
    return -1;
#endif
}

void printFigures(const char* what, int rate, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    std::printf("BENCH live: %s at %d bit/s over %zu: median %.1f ms, max %.1f ms\n", what, rate, ms.size(),
                ms[ms.size() / 2], ms.back());
    std::fflush(stdout);
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What the request queue did, stamped in ms on one clock: where a flip's time goes.
struct QueueTrace {
    struct Event {
        double ms;
        bool sent;   // false: replied
        RequestQueue::Origin origin;
        int tag;
    };
    QElapsedTimer clock;
    std::vector<Event> events;

    explicit QueueTrace(const RequestQueue& q) {
        clock.start();
        QObject::connect(&q, &RequestQueue::sent, [this](const RequestQueue::Request& r, const ByteArray&, int) {
            events.push_back({now(), true, r.origin, r.tag});
        });
        QObject::connect(&q, &RequestQueue::replied,
                         [this](const RequestQueue::Request& r, const ReplyView::Result&, bool) {
                             events.push_back({now(), false, r.origin, r.tag});
                         });
    }
    double now() const { return clock.nsecsElapsed() / 1e6; }
    // The poll of tag whose answer came last at or before t: its send and answer times.
    bool lastPollBefore(double t, int tag, double& sentAt, double& answeredAt) const {
        for (std::size_t i = events.size(); i-- > 0;) {
            const Event& e = events[i];
            if (e.ms > t || e.sent || e.origin != RequestQueue::Origin::Poll || e.tag != tag) continue;
            answeredAt = e.ms;
            for (std::size_t j = i; j-- > 0;)
                if (events[j].sent && events[j].tag == tag && events[j].origin == RequestQueue::Origin::Poll) {
                    sentAt = events[j].ms;
                    return true;
                }
            return false;
        }
        return false;
    }
    // Medians over the polls of tag: start-to-start period and send-to-answer time.
    void pollFigures(int tag, double& period, double& exchange) const {
        std::vector<double> periods, exchanges;
        double lastSent = -1;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const Event& e = events[i];
            if (e.origin != RequestQueue::Origin::Poll || e.tag != tag) continue;
            if (e.sent) {
                if (lastSent >= 0) periods.push_back(e.ms - lastSent);
                lastSent = e.ms;
            } else if (lastSent >= 0) {
                exchanges.push_back(e.ms - lastSent);
            }
        }
        period = median(periods);
        exchange = median(exchanges);
    }
};

// Runs the event loop until cond holds or limitMs passed; the time it took in ms, -1 when it did not hold.
template <class F> double waitFor(F cond, int limitMs) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > limitMs) return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return t.nsecsElapsed() / 1e6;
}

}   // namespace

class BenchLive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void flipToIndicator_data();
    void flipToIndicator();
    void monitorMemoryOverAnHour();
    void windowMemoryRealTime();
    void badLineByHand();
    void pressDuringLive();
    void reconnect();
    void reconnectEndpoint();
    void timelineCpu();
    void loggingJitter();

private:
    // A window live on the simulator at rate, the input flipped every 100 ms while the figure is taken.
    struct Live;
    QTemporaryDir m_dir;
};

struct BenchLive::Live {
    SimProcess sim;
    std::unique_ptr<RealWindow> r;
    QTimer flips;
    bool on = false;
    bool start(const QTemporaryDir& dir, int rate) {
        const QString link = dir.filePath(QStringLiteral("com1"));
        if (!sim.start({QStringLiteral("--link"), link, QStringLiteral("--quiet"), QStringLiteral("--baud"),
                        QString::number(rate)}))
            return false;
        r = std::make_unique<RealWindow>(dir.filePath(QStringLiteral("bench.conf")));
        if (!r->open(QStringLiteral("COM1"), rate)) return false;
        r->w->findChild<QAction*>(QStringLiteral("actionLive"))->trigger();
        flips.setInterval(100);
        QObject::connect(&flips, &QTimer::timeout, [this] {
            on = !on;
            sim.command(on ? "in 2 1\n" : "in 2 0\n");
        });
        flips.start();
        return r->live().running();
    }
};

// The window's CPU at 115200 bit/s, an input flipping every 100 ms: live
// reading alone, then with the timeline window open (it repaints four times a
// second while shown).
void BenchLive::timelineCpu() {
    Live l;
    QVERIFY(l.start(m_dir, 115200));
    waitFor([] { return false; }, 1000);
    const CpuUse alone = cpuWhileEventLoopRunsFor(10000);
    l.r->w->findChild<QAction*>(QStringLiteral("actionTimeline"))->trigger();
    waitFor([] { return false; }, 1000);
    const CpuUse open = cpuWhileEventLoopRunsFor(10000);
    std::printf("BENCH live: window CPU at 115200 bit/s, an input flipping every 100 ms: live reading alone "
                "%.2f %%, with the timeline open %.2f %%: %+.2f %% of a core\n",
                alone.percentOfCore, open.percentOfCore, open.percentOfCore - alone.percentOfCore);
    std::fflush(stdout);
}

// The inputs' reads' start-to-start periods over 15 s at 9600 bit/s, with
// the log off and on: the 90th percentile of each period's distance from the
// interval.
void BenchLive::loggingJitter() {
    Live l;
    QVERIFY(l.start(m_dir, 9600));
    const int interval = l.r->live().intervalMs();
    // One trace for both spans (its connections live as long as the window).
    QueueTrace trace(l.r->requests());
    auto jitter90 = [&] {
        const double from = trace.now();
        waitFor([] { return false; }, 15000);
        std::vector<double> d;
        double last = -1;
        for (const QueueTrace::Event& e : trace.events) {
            if (e.ms < from || !e.sent || e.origin != RequestQueue::Origin::Poll || e.tag != 0) continue;
            if (last >= 0) d.push_back(std::abs(e.ms - last - interval));
            last = e.ms;
        }
        std::sort(d.begin(), d.end());
        return std::make_pair(d.empty() ? -1.0 : d[d.size() * 9 / 10], d.size());
    };
    const auto off = jitter90();
    auto* keeper = l.r->w->findChild<RecordKeeper*>(QStringLiteral("recordKeeper"));
    QVERIFY(keeper);
    QCOMPARE(keeper->startLog(m_dir.filePath(QStringLiteral("bench.csv"))), QString());
    const auto on = jitter90();
    const std::uint64_t lines = keeper->log().linesWritten();
    keeper->stopLog();
    std::printf("BENCH live: poll period jitter at 9600 bit/s (interval %d ms, 90th percentile of |period - "
                "interval|): log off %.2f ms over %zu periods, log on %.2f ms over %zu periods (%llu lines)\n",
                interval, off.first, off.second, on.first, on.second, static_cast<unsigned long long>(lines));
    std::fflush(stdout);
}

void BenchLive::initTestCase() {
    if (qEnvironmentVariableIsEmpty("TQ38_BIN_DIR") || !SimProcess::isBuilt()) QSKIP("tq38sim is not built");
    qputenv("TQ38_PORTS", m_dir.filePath(QStringLiteral("com1")).toLocal8Bit());
}

// tcp: the simulator as a serial device server (tq38sim --tcp, answers
// paced at the rate), reached as its tcp:// endpoint instead of COM1: the
// flip's figures only.
void BenchLive::flipToIndicator_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("tcp");
    QTest::newRow("9600") << 9600 << false;
    QTest::newRow("115200") << 115200 << false;
    QTest::newRow("9600 tcp") << 9600 << true;
}

void BenchLive::flipToIndicator() {
    QFETCH(int, rate);
    QFETCH(bool, tcp);
    const QString link = m_dir.filePath(QStringLiteral("com1"));
    SimProcess sim;
    QVERIFY(sim.start(tcp ? QStringList{QStringLiteral("--quiet"), QStringLiteral("--tcp"), QStringLiteral("0"),
                                        QStringLiteral("--no-pty"), QStringLiteral("--baud"), QString::number(rate)}
                          : QStringList{QStringLiteral("--link"), link, QStringLiteral("--quiet"),
                                        QStringLiteral("--baud"), QString::number(rate)}));
    const QString conf = m_dir.filePath(tcp ? QStringLiteral("bench-tcp.conf") : QStringLiteral("bench.conf"));
    if (tcp) QSettings(conf, QSettings::IniFormat).setValue(QStringLiteral("Config/Endpoint"), sim.device());
    RealWindow r(conf);
    if (tcp) {
        r.button("cmdOpenPort")->click();
        QVERIFY(waitFor([&] { return r.portOpen(); }, 10000) >= 0);
    } else {
        QVERIFY(r.open(QStringLiteral("COM1"), rate));
    }
    r.w->findChild<QAction*>(QStringLiteral("actionLive"))->trigger();
    QVERIFY(r.live().running());
    const std::string via = tcp ? " through tq38sim --tcp" : "";
    std::printf("BENCH live: default interval%s at %d bit/s: %d ms\n", via.c_str(), rate, r.live().intervalMs());

    QueueTrace trace(r.requests());
    std::vector<double> flips, toRound, exchange, toIndicator;
    bool on = false;
    const int period = r.live().intervalMs();
    for (int i = 0; i < 30; ++i) {
        // The flips' phases against the rounds spread evenly over a round's
        // period (after a random pause): flip i comes (i + 0.5) / 30 of the
        // period after an inputs' read went out.
        waitFor([] { return false; }, 100 + QRandomGenerator::global()->bounded(200));
        const std::size_t seen = trace.events.size();
        double readAt = -1;
        waitFor(
            [&] {
                for (std::size_t k = seen; k < trace.events.size(); ++k) {
                    const QueueTrace::Event& e = trace.events[k];
                    if (e.sent && e.origin == RequestQueue::Origin::Poll && e.tag == 0) readAt = e.ms;
                }
                return readAt >= 0;
            },
            3000);
        const double phase = period * (i + 0.5) / 30;
        waitFor([&] { return trace.now() >= readAt + phase; }, 3000);
        on = !on;
        const double flipped = trace.now();
        sim.command(on ? "in 2 1\n" : "in 2 0\n");
        const double ms = waitFor([&] { return r.ind("IN2") == (on ? 255 : 0); }, 3000);
        if (ms < 0) continue;
        flips.push_back(ms);
        // The inputs' read that showed the change (tag 0): when it went out and when its answer was taken.
        double sentAt = 0, answeredAt = 0;
        if (trace.lastPollBefore(flipped + ms, 0, sentAt, answeredAt)) {
            toRound.push_back(sentAt - flipped);
            exchange.push_back(answeredAt - sentAt);
            toIndicator.push_back(flipped + ms - answeredAt);
        }
    }
    printFigures(("input flip to IN2" + via).c_str(), rate, flips);
    double inputsPeriod = 0, inputsExchange = 0, blockPeriod = 0, blockExchange = 0;
    trace.pollFigures(0, inputsPeriod, inputsExchange);
    trace.pollFigures(1, blockPeriod, blockExchange);
    std::printf("BENCH live: where a flip's time goes%s at %d bit/s (medians): flip to the inputs' read going out "
                "%.1f ms, that read out to its answer taken %.1f ms, answer to IN2 %.1f ms; round period %.1f ms; "
                "inputs exchange %.1f ms, relay block exchange %.1f ms\n",
                via.c_str(), rate, median(toRound), median(exchange), median(toIndicator), inputsPeriod, inputsExchange,
                blockExchange);
    // Through the device server only the flip is taken: the presses and CPU are the serial rows'.
    if (tcp) return;

    std::vector<double> presses;
    QSignalSpy sent(r.oComm(), &cComm::OnSend);
    const ByteArray relay = FrameCodec::GetFrameForHexString(CommandSet::Entry(CommandSet::Command::Relay1On).requestText);
    const RequestQueue& q = r.requests();
    for (int i = 0; i < 15; ++i) {
        // The press before has had its answer: only polls are on the line.
        waitFor([&] { return q.queued(RequestQueue::Origin::Operator) == 0 && q.current().origin == RequestQueue::Origin::Poll; },
                3000);
        waitFor([] { return false; }, 100 + QRandomGenerator::global()->bounded(200));
        sent.clear();
        r.button("Command3")->click();
        const double ms = waitFor(
            [&] {
                for (const QList<QVariant>& s : sent)
                    if (s.value(0).value<ByteArray>() == relay) return true;
                return false;
            },
            3000);
        if (ms >= 0) presses.push_back(ms);
    }
    printFigures("press of 打开1 to the wire", rate, presses);

    const CpuUse use = cpuWhileEventLoopRunsFor(10000);
    std::printf("BENCH live: window CPU while live reading at %d bit/s: %.3f s in %.1f s (%.2f %%)\n", rate,
                use.seconds, use.wallMs / 1000.0, use.percentOfCore);
    r.w->findChild<QAction*>(QStringLiteral("actionLive"))->trigger();
    QVERIFY(!r.live().running());
    waitFor([] { return false; }, 1000);   // the last answer taken, the port object's tick idle
    const CpuUse idle = cpuWhileEventLoopRunsFor(10000);
    std::printf("BENCH live: window CPU with the port open, not reading, at %d bit/s: %.3f s in %.1f s (%.2f %%)\n",
                rate, idle.seconds, idle.wallMs / 1000.0, idle.percentOfCore);
    std::fflush(stdout);
}

// One hour of live reading, an input flipping every 200 ms, on simulated
// time: the growth of the process while the monitor box takes the changes.
// Printed every ten simulated minutes: the resident size, the heap in use
// (what is allocated, without what malloc keeps free) and the box's document.
void BenchLive::monitorMemoryOverAnHour() {
    FakeClock clock;
    FakePortLayer io;
    io.openable = {1};
    LayerModules modules(io, clock);
    SimModule& m = modules.place(1, 9600, SimModule(1, 0, 0), 5);
    std::unique_ptr<Timer> pollTimer = clock.createTimer();
    cComm comm(io, clock);
    comm.InitObject(*pollTimer);
    RequestQueue queue(clock, clock);
    queue.setComm(&comm);
    queue.watchPolling(*pollTimer);
    LiveReader live(queue, clock, clock);
    MonitorBox box;
    QObject::connect(&live, &LiveReader::logLine, &box, &MonitorBox::append);
    QVERIFY(comm.OpenComm(1, 9600) == 0);
    QVERIFY(live.start());
    clock.advance(1000);
    io.clearCalls();
    io.calls.shrink_to_fit();
    QCoreApplication::processEvents();
    const long before = rssKiB();
    const long heapBefore = heapInUseKb();
    QElapsedTimer wall;
    wall.start();
    bool on = false;
    constexpr int kStepsPerMinute = 60 * 5;
    for (int step = 1; step <= 60 * kStepsPerMinute; ++step) {
        on = !on;
        m.setInput(2, on);
        clock.advance(200);
        // The fake port layer's own record of every call is the bench's, not the program's.
        io.clearCalls();
        if (step % 1000 == 0) QCoreApplication::processEvents();
        if (step % (10 * kStepsPerMinute) == 0) {
            std::printf("BENCH live: memory at %2d simulated min: VmRSS %ld kB (%+ld), heap in use %ld kB (%+ld); "
                        "monitor %d lines, %d characters, %d undo steps\n",
                        step / kStepsPerMinute, rssKiB(), rssKiB() - before, heapInUseKb(),
                        heapInUseKb() - heapBefore, box.blockCount(), box.document()->characterCount(),
                        box.document()->availableUndoSteps());
            std::fflush(stdout);
        }
    }
    const long after = rssKiB();
    std::printf("BENCH live: one simulated hour, input flipped every 200 ms: %ld changes, %ld rounds, "
                "%ld failed; monitor %d lines, %ld dropped; VmRSS %ld kB -> %ld kB (%+ld kB); %lld ms wall\n",
                live.changes(), live.rounds(), live.failedRounds(), box.blockCount(), box.droppedLines(), before,
                after, after - before, static_cast<long long>(wall.elapsed()));
    std::fflush(stdout);
}

// The whole window in real time: live reading at 9600 bit/s against tq38sim,
// input 2 flipped every 200 ms, for TQ38_LIVE_SOAK_S seconds (60 unless set;
// 600 for the ten-minute run, with QTEST_FUNCTION_TIMEOUT above its length in
// ms). Prints the resident size at the start, every minute and at the end.
void BenchLive::windowMemoryRealTime() {
    const int seconds =
        qEnvironmentVariableIsSet("TQ38_LIVE_SOAK_S") ? qEnvironmentVariableIntValue("TQ38_LIVE_SOAK_S") : 60;
    const QString link = m_dir.filePath(QStringLiteral("com1"));
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--link"), link, QStringLiteral("--quiet"), QStringLiteral("--baud"),
                       QStringLiteral("9600")}));
    RealWindow r(m_dir.filePath(QStringLiteral("soak.conf")));
    QVERIFY(r.open(QStringLiteral("COM1"), 9600));
    r.w->findChild<QAction*>(QStringLiteral("actionLive"))->trigger();
    QVERIFY(r.live().running());
    QTest::qWait(2000);
    const long before = rssKiB();
    const long heapBefore = heapInUseKb();
    QElapsedTimer wall;
    wall.start();
    bool on = false;
    long restarts = 0;
    for (int minute = 1; wall.elapsed() < seconds * 1000LL; ++minute) {
        while (wall.elapsed() < std::min<qint64>(minute * 60000LL, seconds * 1000LL)) {
            on = !on;
            sim.command(on ? "in 2 1\n" : "in 2 0\n");
            QTest::qWait(200);
            if (!r.live().running()) {   // stopped by a silence on a starved machine: go on reading
                ++restarts;
                r.w->findChild<QAction*>(QStringLiteral("actionLive"))->trigger();
            }
        }
        std::printf("BENCH live: whole window, real time, %lld s: VmRSS %ld kB (%+ld), heap in use %ld kB (%+ld); "
                    "monitor %d lines\n",
                    static_cast<long long>(wall.elapsed() / 1000), rssKiB(), rssKiB() - before, heapInUseKb(),
                    heapInUseKb() - heapBefore, r.monitorBox()->blockCount());
        std::fflush(stdout);
    }
    const long after = rssKiB();
    std::printf("BENCH live: whole window, %d s of live reading at 9600 bit/s, input flipped every 200 ms: "
                "VmRSS %ld kB at the start, %ld kB at the end (%+ld kB); %ld changes, %ld rounds, %ld failed in the "
                "last run; %ld restarts after a silence\n",
                seconds, before, after, after - before, r.live().changes(), r.live().rounds(),
                r.live().failedRounds(), restarts);
    std::fflush(stdout);
    r.w->findChild<QAction*>(QStringLiteral("actionLive"))->trigger();
}

// By hand only (TQ38_LIVE_FAULT_S seconds; skipped unless set): the window's
// live reading at 9600 bit/s against a line with corrupted answers and noise
// (tq38sim --corrupt 1 --noise). Prints whether it stopped by itself, and
// its stop line's counts.
void BenchLive::badLineByHand() {
    const int seconds = qEnvironmentVariableIntValue("TQ38_LIVE_FAULT_S");
    if (seconds <= 0) QSKIP("set TQ38_LIVE_FAULT_S to the seconds to run");
    const QString link = m_dir.filePath(QStringLiteral("com1"));
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--link"), link, QStringLiteral("--quiet"), QStringLiteral("--corrupt"),
                       QStringLiteral("1"), QStringLiteral("--noise")}));
    RealWindow r(m_dir.filePath(QStringLiteral("bench.conf")));
    QVERIFY(r.open(QStringLiteral("COM1"), 9600));
    auto* live = r.w->findChild<QAction*>(QStringLiteral("actionLive"));
    live->trigger();
    const double stoppedAfter = waitFor([&] { return !live->isChecked(); }, seconds * 1000);
    if (live->isChecked()) live->trigger();
    QString stopLine;
    for (const QString& l : r.monitor().split(QStringLiteral("\r\n")))
        if (l.contains(QString::fromUtf8("实时读取停止"))) stopLine = l;
    if (stoppedAfter >= 0)
        std::printf("BENCH live: --corrupt 1 --noise at 9600 bit/s: stopped by itself after %.1f s: %s\n",
                    stoppedAfter / 1000.0, stopLine.toUtf8().constData());
    else
        std::printf("BENCH live: --corrupt 1 --noise at 9600 bit/s: ran %d s without stopping: %s\n", seconds,
                    stopLine.toUtf8().constData());
    std::fflush(stdout);
}

// At 9600 bit/s while live reading runs: a press of 打开1 to RY1 lit, and
// the longest gap between two polls going out around the press (from
// 500 ms before it to 1000 ms after).
void BenchLive::pressDuringLive() {
    const QString link = m_dir.filePath(QStringLiteral("com1"));
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--link"), link, QStringLiteral("--quiet")}));
    RealWindow r(m_dir.filePath(QStringLiteral("bench.conf")));
    QVERIFY(r.open(QStringLiteral("COM1"), 9600));
    r.w->findChild<QAction*>(QStringLiteral("actionLive"))->trigger();
    QVERIFY(r.live().running());
    QueueTrace trace(r.requests());
    std::vector<double> lit, gaps;
    for (int i = 0; i < 20; ++i) {
        r.button("Command2")->click();   // 关闭1
        if (waitFor([&] { return r.ind("RY1") == 0; }, 3000) < 0) continue;
        waitFor([] { return false; }, 300 + QRandomGenerator::global()->bounded(200));
        const double pressed = trace.now();
        r.button("Command3")->click();   // 打开1
        const double ms = waitFor([&] { return r.ind("RY1") == 255; }, 3000);
        if (ms < 0) continue;
        lit.push_back(ms);
        waitFor([] { return false; }, 1000);
        double last = -1, gap = 0;
        for (const QueueTrace::Event& e : trace.events) {
            if (!e.sent || e.origin != RequestQueue::Origin::Poll || e.ms < pressed - 500 || e.ms > pressed + 1000) continue;
            if (last >= 0) gap = std::max(gap, e.ms - last);
            last = e.ms;
        }
        gaps.push_back(gap);
    }
    std::printf("BENCH live: interval at 9600 bit/s %d ms\n", r.live().intervalMs());
    printFigures("press of 打开1 to RY1 lit", 9600, lit);
    printFigures("longest gap between polls around a press", 9600, gaps);
}

// The device gone and back: tq38sim killed and started again on the same
// link, from its device line to the first live answer taken (five times);
// then the device left absent for TQ38_RETRY_S seconds (default 60): the
// window's CPU and memory while it retries.
void BenchLive::reconnect() {
    const QString link = m_dir.filePath(QStringLiteral("com1"));
    auto sim = std::make_unique<SimProcess>();
    QVERIFY(sim->start({QStringLiteral("--link"), link, QStringLiteral("--quiet")}));
    RealWindow r(m_dir.filePath(QStringLiteral("bench.conf")));
    QVERIFY(r.open(QStringLiteral("COM1"), 9600));
    r.w->findChild<QAction*>(QStringLiteral("actionLive"))->trigger();
    auto* reconnector = r.w->findChild<Reconnector*>(QStringLiteral("reconnector"));
    QVERIFY(reconnector);
    QElapsedTimer clock;
    clock.start();
    double answeredAt = -1;
    QObject::connect(&r.requests(), &RequestQueue::replied,
                     [&](const RequestQueue::Request& q, const ReplyView::Result&, bool answered) {
                         if (answered && q.origin == RequestQueue::Origin::Poll) answeredAt = clock.nsecsElapsed() / 1e6;
                     });
    auto unplug = [&] {
        sim->process().kill();
        sim->process().waitForFinished(5000);
        sim.reset();
        QFile::remove(link);
        return waitFor([&] { return reconnector->retrying(); }, 3000) >= 0;
    };
    std::vector<double> back;
    for (int i = 0; i < 5; ++i) {
        QVERIFY(waitFor([&] { return r.live().running() && answeredAt >= 0; }, 3000) >= 0);
        QVERIFY(unplug());
        waitFor([] { return false; }, 1200 + QRandomGenerator::global()->bounded(1000));
        sim = std::make_unique<SimProcess>();
        QVERIFY(sim->start({QStringLiteral("--link"), link, QStringLiteral("--quiet")}));
        const double ready = clock.nsecsElapsed() / 1e6;
        answeredAt = -1;
        if (waitFor([&] { return answeredAt >= 0; }, 5000) >= 0) back.push_back(answeredAt - ready);
    }
    printFigures("device back (tq38sim ready) to the first live answer", 9600, back);

    QVERIFY(unplug());
    const int seconds = qEnvironmentVariableIntValue("TQ38_RETRY_S") > 0 ? qEnvironmentVariableIntValue("TQ38_RETRY_S") : 60;
    waitFor([] { return false; }, 2000);
    const long rssBefore = rssKiB(), heapBefore = heapInUseKb();
    const long attemptsBefore = reconnector->attempts();
    const CpuUse use = cpuWhileEventLoopRunsFor(seconds * 1000);
    std::printf("BENCH live: retrying %d s with the device absent: %ld attempts, CPU %.3f s in %.1f s (%.2f %%), "
                "RSS %ld -> %ld kB, heap in use %ld -> %ld kB\n",
                seconds, reconnector->attempts() - attemptsBefore, use.seconds, use.wallMs / 1000.0,
                use.percentOfCore, rssBefore, rssKiB(), heapBefore, heapInUseKb());
    std::fflush(stdout);
    QVERIFY(reconnector->retrying());
    QVERIFY(r.w->close());
}

// The same through a device server: tq38sim --tcp killed and started again
// on the same TCP port, from its device line to the first live answer taken
// (five times).
void BenchLive::reconnectEndpoint() {
    auto sim = std::make_unique<SimProcess>();
    QVERIFY(sim->start(
        {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--no-pty"), QStringLiteral("--quiet")}));
    const QString url = sim->device();
    const QString file = m_dir.filePath(QStringLiteral("bench-tcp.conf"));
    QSettings(file, QSettings::IniFormat).setValue(QStringLiteral("Config/Endpoint"), url);
    RealWindow r(file);
    r.button("cmdOpenPort")->click();
    QVERIFY(waitFor([&] { return r.portOpen(); }, 5000) >= 0);
    r.w->findChild<QAction*>(QStringLiteral("actionLive"))->trigger();
    auto* reconnector = r.w->findChild<Reconnector*>(QStringLiteral("reconnector"));
    QVERIFY(reconnector);
    QElapsedTimer clock;
    clock.start();
    double answeredAt = -1;
    QObject::connect(&r.requests(), &RequestQueue::replied,
                     [&](const RequestQueue::Request& q, const ReplyView::Result&, bool answered) {
                         if (answered && q.origin == RequestQueue::Origin::Poll)
                             answeredAt = clock.nsecsElapsed() / 1e6;
                     });
    std::vector<double> back;
    for (int i = 0; i < 5; ++i) {
        QVERIFY(waitFor([&] { return r.live().running() && answeredAt >= 0; }, 3000) >= 0);
        sim->process().kill();
        sim->process().waitForFinished(5000);
        sim.reset();
        QVERIFY(waitFor([&] { return reconnector->retrying(); }, 3000) >= 0);
        waitFor([] { return false; }, 1200 + QRandomGenerator::global()->bounded(1000));
        sim = std::make_unique<SimProcess>();
        QVERIFY(sim->start({QStringLiteral("--tcp"), url.section(QLatin1Char(':'), -1), QStringLiteral("--no-pty"),
                            QStringLiteral("--quiet")}));
        const double ready = clock.nsecsElapsed() / 1e6;
        answeredAt = -1;
        if (waitFor([&] { return answeredAt >= 0; }, 5000) >= 0) back.push_back(answeredAt - ready);
    }
    printFigures("endpoint back (tq38sim --tcp ready) to the first live answer", 9600, back);
    QVERIFY(r.w->close());
}

QTEST_MAIN(BenchLive)
#include "bench_live.moc"
