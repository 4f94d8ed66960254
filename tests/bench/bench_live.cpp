// Figures of 实时读取: a flipped input to its indicator and an operator's
// press to the wire, in real time against tq38sim; the window's CPU while
// reading; the monitor box's memory over an hour of changes on simulated
// time. Prints only.
#include "FakeClock.h"
#include "FakePortLayer.h"
#include "FrameCodec.h"
#include "LayerModules.h"
#include "LiveReader.h"
#include "MonitorBox.h"
#include "RealWindow.h"
#include "RequestQueue.h"
#include "SimProcess.h"
#include "TestUtil.h"
#include "cComm.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

long vmRssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

void printFigures(const char* what, int rate, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    std::printf("BENCH live: %s at %d bit/s over %zu: median %.1f ms, max %.1f ms\n", what, rate, ms.size(),
                ms[ms.size() / 2], ms.back());
    std::fflush(stdout);
}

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

private:
    QTemporaryDir m_dir;
};

void BenchLive::initTestCase() {
    if (qEnvironmentVariableIsEmpty("TQ38_BIN_DIR") || !SimProcess::isBuilt()) QSKIP("tq38sim is not built");
    qputenv("TQ38_PORTS", m_dir.filePath(QStringLiteral("com1")).toLocal8Bit());
}

void BenchLive::flipToIndicator_data() {
    QTest::addColumn<int>("rate");
    QTest::newRow("9600") << 9600;
    QTest::newRow("115200") << 115200;
}

void BenchLive::flipToIndicator() {
    QFETCH(int, rate);
    const QString link = m_dir.filePath(QStringLiteral("com1"));
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--link"), link, QStringLiteral("--quiet"), QStringLiteral("--baud"),
                       QString::number(rate)}));
    RealWindow r(m_dir.filePath(QStringLiteral("bench.conf")));
    QVERIFY(r.open(QStringLiteral("COM1"), rate));
    r.w->findChild<QAction*>(QStringLiteral("actionLive"))->trigger();
    QVERIFY(r.w->live().running());
    std::printf("BENCH live: default interval at %d bit/s: %d ms\n", rate, r.w->live().intervalMs());

    std::vector<double> flips;
    bool on = false;
    for (int i = 0; i < 30; ++i) {
        // A varied phase against the polls.
        waitFor([] { return false; }, 100 + QRandomGenerator::global()->bounded(200));
        on = !on;
        sim.command(on ? "in 2 1\n" : "in 2 0\n");
        const double ms = waitFor([&] { return r.ind("IN2") == (on ? 255 : 0); }, 3000);
        if (ms >= 0) flips.push_back(ms);
    }
    printFigures("input flip to IN2", rate, flips);

    std::vector<double> presses;
    QSignalSpy sent(r.w->oComm(), &cComm::OnSend);
    const ByteArray relay = FrameCodec::GetFrameForHexString(CommandSet::Entry(CommandSet::Command::Relay1On).requestText);
    const RequestQueue& q = r.w->requests();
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

    if (rate == 9600) {
        const CpuUse use = cpuWhileEventLoopRunsFor(10000);
        std::printf("BENCH live: window CPU while live reading at 9600 bit/s: %.3f s in %.1f s (%.2f %%)\n",
                    use.seconds, use.wallMs / 1000.0, use.percentOfCore);
    }
    r.w->findChild<QAction*>(QStringLiteral("actionLive"))->trigger();
    std::fflush(stdout);
}

// One hour of live reading, an input flipping every 200 ms, on simulated
// time: the growth of the process while the monitor box takes the changes.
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
    const long before = vmRssKb();
    QElapsedTimer wall;
    wall.start();
    bool on = false;
    for (int step = 0; step < 3600 * 5; ++step) {
        on = !on;
        m.setInput(2, on);
        clock.advance(200);
        if (step % 1000 == 0) {
            io.clearCalls();   // the fake port layer's own record of every call
            QCoreApplication::processEvents();
        }
    }
    const long after = vmRssKb();
    std::printf("BENCH live: one simulated hour, input flipped every 200 ms: %ld changes, %ld rounds, "
                "%ld failed; monitor %d lines, %ld dropped; VmRSS %ld kB -> %ld kB (%+ld kB); %lld ms wall\n",
                live.changes(), live.rounds(), live.failedRounds(), box.blockCount(), box.droppedLines(), before,
                after, after - before, static_cast<long long>(wall.elapsed()));
    std::fflush(stdout);
}

QTEST_MAIN(BenchLive)
#include "bench_live.moc"
