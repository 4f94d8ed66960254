// Wall time of one relay write from the command line, beside mbpoll's write
// of the same register on the same line: tq38sim at 9600 bit/s on a
// pseudo-terminal, each program started afresh for every write (so tq38ctl
// meets a port not yet known to echo or not, and reads once before the
// write). The goal is at most 1.2 times mbpoll's time. Prints figures; never
// fails on a figure.
//
// mbpoll (Debian package mbpoll, installed by scripts/setup.sh) takes a
// device path, so it talks to the pseudo-terminal as to a serial port. It
// refuses station 0, so it writes to the module's own station address (1);
// tq38ctl is timed at station 0 and at --station 1.
#include "SimProcess.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>

namespace {

// Runs program with args to its end; its wall time in ms, -1 when it failed.
qint64 timedRun(const QString& program, const QStringList& args) {
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    return t.elapsed();
}

qint64 median(QList<qint64> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}   // namespace

class BenchCtlWrite : public QObject {
    Q_OBJECT
private slots:
    void relayWriteBesideMbpoll();
};

void BenchCtlWrite::relayWriteBesideMbpoll() {
    const QString mbpoll = QStandardPaths::findExecutable("mbpoll");
    if (mbpoll.isEmpty()) QSKIP("mbpoll is not installed (scripts/setup.sh installs it)");
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--baud", "9600"}));
    const QString ctl = qEnvironmentVariable("TQ38_BIN_DIR") + "/tq38ctl";
    const QString dev = sim.device();
    // Relay 1 is holding register 60 (0x003C); -0: references count from 0.
    const QStringList mbArgs{"-m", "rtu", "-a", "1",  "-b", "9600", "-P", "none", "-t",
                             "4",  "-0",  "-r", "60", "-1", "-q",   dev,  "1"};
    QList<qint64> mb, on, onStation, get;
    const int runs = 15;
    for (int i = 0; i < runs; ++i) {   // interleaved, so that the machine's load weighs on each alike
        mb << timedRun(mbpoll, mbArgs);
        on << timedRun(ctl, {"--port", dev, "relay", "1", "on"});
        onStation << timedRun(ctl, {"--port", dev, "--station", "1", "relay", "1", "on"});
        get << timedRun(ctl, {"--port", dev, "relay", "1", "get"});
    }
    for (const auto* list : {&mb, &on, &onStation, &get}) QVERIFY(!list->contains(-1));
    const double m = static_cast<double>(median(mb));
    std::printf("BENCH relay write at 9600 bit/s on a pseudo-terminal (tq38sim), median of %d fresh runs each:\n"
                "BENCH   mbpoll write of register 60 (station 1):  %lld ms\n"
                "BENCH   tq38ctl relay 1 on:                       %lld ms (%.2f x mbpoll; goal <= 1.20)\n"
                "BENCH   tq38ctl --station 1 relay 1 on:           %lld ms (%.2f x mbpoll)\n"
                "BENCH   tq38ctl relay 1 get:                      %lld ms\n",
                runs, static_cast<long long>(median(mb)), static_cast<long long>(median(on)), median(on) / m,
                static_cast<long long>(median(onStation)), median(onStation) / m, static_cast<long long>(median(get)));
}

QTEST_GUILESS_MAIN(BenchCtlWrite)
#include "bench_ctl_write.moc"
