// The production line's wait for a module and for it to go, on simulated
// time: its pacing on the wire, the rates it tries, an adapter that appears.
#include "CtlBench.h"
#include "CtlLine.h"

#include <QtTest>

class TestLineWait : public QObject {
    Q_OBJECT
private slots:
    void pacing_data();
    void pacing();
    void moduleAtAnotherRate();
    void goneAfterSilence();
};

// Whatever is on the port, the wait sends at most one probe per 300 ms.
void TestLineWait::pacing_data() {
    QTest::addColumn<bool>("adapter");   // the port opens (an adapter without a module)
    QTest::addColumn<int>("maxProbes");
    QTest::newRow("no adapter: nothing sent") << false << 0;
    QTest::newRow("adapter, no module") << true << 60000 / ctl::kLinePollMs + 1;
}

void TestLineWait::pacing() {
    QFETCH(bool, adapter);
    QFETCH(int, maxProbes);
    Bench b;
    if (adapter) b.io.openable.insert(1);
    b.clock.at(60000, [&b] { b.stop = SIGINT; });
    ctl::CtlLink link(b.io, b.ctlClock);
    ctl::LineWait wait(link, b.ctlClock, 1, "COM1", &b.stop);
    const ctl::LineFind f = wait.forModule();
    QCOMPARE(f.found, false);
    QCOMPARE(f.stop, SIGINT);
    QVERIFY2(f.probes <= maxProbes, qPrintable(QString::number(f.probes)));
    QCOMPARE(b.io.count("write", 1), f.probes);
    // Every 300 ms one: the eleven rates are all tried within a minute.
    if (adapter) QVERIFY2(f.probes >= maxProbes / 2, qPrintable(QString::number(f.probes)));
    // Stopped within a poll.
    QVERIFY(b.clock.now() < 60000 + ctl::kLinePollMs);
}

// A module at 115200 behind an adapter that appears after 2 s.
void TestLineWait::moduleAtAnotherRate() {
    Bench b;
    b.clock.at(2000, [&b] { b.addModule(1, 115200); });
    b.clock.at(60000, [&b] { b.stop = SIGINT; });
    ctl::CtlLink link(b.io, b.ctlClock);
    ctl::LineWait wait(link, b.ctlClock, 1, "COM1", &b.stop);
    const ctl::LineFind f = wait.forModule();
    QVERIFY(f.found);
    QCOMPARE(f.rate, 115200);
    QCOMPARE(f.address, 1);
    // 115200 is the third rate tried: found within three polls of the adapter appearing.
    QVERIFY2(b.clock.now() <= 2000 + 3 * ctl::kLinePollMs + 100, qPrintable(QString::number(b.clock.now())));
    QCOMPARE(f.probes, 3);
}

// The module goes silent: gone 2 s after its last answer, polled every 300 ms.
void TestLineWait::goneAfterSilence() {
    Bench b;
    b.addModule(1, 9600);
    b.clock.at(1000, [&b] { b.modules.clear(); });
    ctl::CtlLink link(b.io, b.ctlClock);
    ctl::LineWait wait(link, b.ctlClock, 1, "COM1", &b.stop);
    QCOMPARE(wait.untilGone(1, 9600), 0);
    QVERIFY2(b.clock.now() >= 1000 + ctl::kLineGoneMs - ctl::kLinePollMs &&
                 b.clock.now() <= 1000 + ctl::kLineGoneMs + 2 * ctl::kLinePollMs,
             qPrintable(QString::number(b.clock.now())));
    QVERIFY(b.io.count("write", 1) <= static_cast<int>(b.clock.now() / ctl::kLinePollMs) + 1);
}

QTEST_GUILESS_MAIN(TestLineWait)
#include "test_linewait.moc"
