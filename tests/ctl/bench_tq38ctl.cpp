// Wall times of tq38ctl against tq38sim: the window-order scan (module at
// COM3, 19200 bit/s, behind a missing COM1 and a silent COM2), the fast scan
// (a module on the 16th port behind 15 silent pseudo-terminals), a scan of
// 247 stations, and the module check. Each figure is printed beside the floor
// that the wire time sets and the goal; none fails on a figure.
//
// The simulator hands the host's bytes over at once (a pseudo-terminal has no
// wire), so a measured time can come in under a floor that counts the
// request's own wire time; the floors are those of a real line.
#include "CtlProcess.h"

#include <QtTest>

#include <memory>
#include <vector>

class BenchTq38ctl : public QObject {
    Q_OBJECT
private slots:
    void scan();
    void fastScan_data();
    void fastScan();
    void stations();
    void moduleCheck();
    void fourModulesAtOnce();
};

void BenchTq38ctl::scan() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--baud", "19200"}));
    TestPty silent;   // nobody answers on it
    QVERIFY(!silent.device().isEmpty());
    const QString ports = "/nonexistent/ttyUSB9:" + silent.device() + ":" + sim.device();
    // Paced by the await times: COM2 costs every rate's await, COM3 those up to 19200.
    const int paced = (1200 + 600 + 300 + 150 + 6 * 100) + (1200 + 600 + 300 + 150 + 100 + 100);
    QElapsedTimer t;
    t.start();
    const CtlRun r = runCtl({"scan", "--sequential"}, ports);
    const qint64 ms = t.elapsed();
    QCOMPARE(r.exit, 0);
    QVERIFY(r.outText().contains("COM3"));
    std::printf("BENCH tq38ctl scan: %lld ms wall (COM3 at 19200 behind missing COM1, silent COM2; "
                "await times alone %d ms)\n",
                static_cast<long long>(ms), paced);
}

namespace {
// Wire time in ms of n bytes at rate, ten bits a byte.
double wireMs(int bytes, int rate) { return bytes * 10 * 1000.0 / rate; }
}   // namespace

void BenchTq38ctl::fastScan_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("goalMs");
    QTest::addColumn<QList<int>>("before");   // the rates probed before the module's, in the scan's order
    QTest::newRow("9600") << 9600 << 300.0 << QList<int>{};
    QTest::newRow("300") << 300 << 2500.0 << QList<int>{9600, 19200, 115200, 38400, 57600, 4800, 2400, 1200, 600};
}

void BenchTq38ctl::fastScan() {
    QFETCH(int, rate);
    QFETCH(double, goalMs);
    QFETCH(QList<int>, before);
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--baud", QString::number(rate)}));
    std::vector<std::unique_ptr<TestPty>> silent;
    QStringList ports;
    for (int i = 0; i < 15; ++i) {
        silent.push_back(std::make_unique<TestPty>());
        QVERIFY(silent.back()->ok());
        ports << silent.back()->device();
    }
    ports << sim.device();
    QList<qint64> times;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        const CtlRun r = runCtl({"scan"}, ports.join(':'));
        times << t.elapsed();
        QCOMPARE(r.exit, 0);
        QVERIFY(r.outText().contains("COM16"));
    }
    std::sort(times.begin(), times.end());
    // Floors: probe (8 bytes) and answer (15) at the module's rate; with this scan's
    // order every earlier rate's probe and answer window too.
    const double floorOne = wireMs(8 + 15, rate);
    double floorOrder = floorOne;
    for (int r : before) floorOrder += wireMs(8 + 15, r);
    std::printf("BENCH tq38ctl scan, module at %d bit/s on COM16 behind 15 silent ports: median %lld ms "
                "(runs %lld, %lld, %lld); floor %.0f ms (probe and answer at %d), %.0f ms with the rates tried "
                "before it; goal %.0f ms\n",
                rate, static_cast<long long>(times[1]), static_cast<long long>(times[0]),
                static_cast<long long>(times[1]), static_cast<long long>(times[2]), floorOne, rate, floorOrder, goalMs);
}

void BenchTq38ctl::stations() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--bus", "1,100,247"}));
    QElapsedTimer t;
    t.start();
    const CtlRun r = runCtl({"--port", sim.device(), "--json", "scan", "--stations", "1-247"});
    const qint64 ms = t.elapsed();
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json()["answering"].toInt(), 3);
    // Floor: each station's request (8 bytes) and answer (7) on the wire.
    std::printf("BENCH tq38ctl scan --stations 1-247 at 9600 bit/s (3 modules): %lld ms; floor %.0f ms "
                "(247 x request and answer on the wire); goal 15000 ms\n",
                static_cast<long long>(ms), 247 * wireMs(8 + 7, 9600));
}

void BenchTq38ctl::moduleCheck() {
    for (int rate : {9600, 115200}) {
        SimProcess sim;
        QVERIFY(sim.start({"--quiet", "--loopback", "--baud", QString::number(rate)}));
        QList<qint64> times;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            const CtlRun r = runCtl(
                {"--port", sim.device(), "--baud", QString::number(rate), "--timeout", "2000", "test", "--loopback"});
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

void BenchTq38ctl::fourModulesAtOnce() {
    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList devices;
    for (int i = 0; i < 4; ++i) {
        sims.push_back(std::make_unique<SimProcess>());
        QVERIFY(sims.back()->start({"--quiet", "--loopback"}));
        devices << sims.back()->device();
    }
    QList<qint64> one, four;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        QCOMPARE(runCtl({"--port", devices[0], "--timeout", "2000", "test", "--loopback"}).exit, 0);
        one << t.elapsed();
        t.restart();
        QCOMPARE(runCtl({"--ports", devices.join(','), "--timeout", "2000", "test", "--loopback"}).exit, 0);
        four << t.elapsed();
    }
    std::sort(one.begin(), one.end());
    std::sort(four.begin(), four.end());
    // Floor: one module's 33 requests and answers on the wire at 9600 bit/s: 21 reads
    // (station address, 12 relay read-backs, 8 inputs with their relays; 8 + 7 bytes each)
    // and 12 writes (8 + 8 bytes each), 507 bytes.
    std::printf("BENCH tq38ctl test --loopback at 9600 bit/s: one module median %lld ms, four modules at once "
                "median %lld ms; floor %.0f ms (33 requests and answers of one module on the wire)\n",
                static_cast<long long>(one[1]), static_cast<long long>(four[1]), wireMs(21 * 15 + 12 * 16, 9600));
}

QTEST_GUILESS_MAIN(BenchTq38ctl)
#include "bench_tq38ctl.moc"
