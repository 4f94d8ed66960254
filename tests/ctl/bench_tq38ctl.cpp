// Wall time of tq38ctl's scan (module at COM3, 19200 bit/s, behind a missing
// COM1 and a silent COM2) and of its module check, against tq38sim. Prints
// the figures; never fails on one.
#include "CtlProcess.h"

#include <QtTest>

class BenchTq38ctl : public QObject {
    Q_OBJECT
private slots:
    void scan();
    void moduleCheck();
};

void BenchTq38ctl::scan()
{
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--baud", "19200"}));
    TestPty silent;   // nobody answers on it
    QVERIFY(!silent.device().isEmpty());
    const QString ports = "/nonexistent/ttyUSB9:" + silent.device() + ":" + sim.device();
    // Paced by the await times: COM2 costs every rate's await, COM3 those up to 19200.
    const int paced = (1200 + 600 + 300 + 150 + 6 * 100) + (1200 + 600 + 300 + 150 + 100 + 100);
    QElapsedTimer t;
    t.start();
    const CtlRun r = runCtl({"scan"}, ports);
    const qint64 ms = t.elapsed();
    QCOMPARE(r.exit, 0);
    QVERIFY(r.outText().contains("COM3"));
    std::printf("BENCH tq38ctl scan: %lld ms wall (COM3 at 19200 behind missing COM1, silent COM2; "
                "await times alone %d ms)\n",
                static_cast<long long>(ms), paced);
}

void BenchTq38ctl::moduleCheck()
{
    for (int rate : {9600, 115200}) {
        SimProcess sim;
        QVERIFY(sim.start({"--quiet", "--loopback", "--baud", QString::number(rate)}));
        QList<qint64> times;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            const CtlRun r = runCtl({"--port", sim.device(), "--baud", QString::number(rate), "--timeout", "2000",
                                     "test", "--loopback"});
            times << t.elapsed();
            QCOMPARE(r.exit, 0);
        }
        std::sort(times.begin(), times.end());
        std::printf("BENCH tq38ctl test --loopback at %d bit/s: median %lld ms wall for 33 requests "
                    "(runs: %lld, %lld, %lld ms)\n",
                    rate, static_cast<long long>(times[1]), static_cast<long long>(times[0]),
                    static_cast<long long>(times[1]), static_cast<long long>(times[2]));
    }
}

QTEST_GUILESS_MAIN(BenchTq38ctl)
#include "bench_tq38ctl.moc"
