// Benchmark: how long tq38ctl watch takes to print a change, from the moment
// the simulated module's input flips (a command on tq38sim's stdin) to the
// moment the line is read from tq38ctl, at 9600 and 115200 bit/s with the
// default interval, on the pseudo-terminal and through the simulator's Modbus
// TCP gateway. Prints the figures; never fails on them.
#include "SimProcess.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kFlips = 30;

// The next line tq38ctl prints, within deadlineMs; an empty object when none.
QJsonObject nextLine(QProcess& p, int deadlineMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!p.canReadLine() && t.elapsed() < deadlineMs) p.waitForReadyRead(50);
    return p.canReadLine() ? QJsonDocument::fromJson(p.readLine()).object() : QJsonObject();
}

}   // namespace

class BenchWatch : public QObject {
    Q_OBJECT
private slots:
    void latency_data();
    void latency();
};

void BenchWatch::latency_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("gateway");
    QTest::newRow("9600") << 9600 << false;
    QTest::newRow("115200") << 115200 << false;
    QTest::newRow("9600, Modbus TCP gateway") << 9600 << true;
}

void BenchWatch::latency() {
    QFETCH(int, rate);
    QFETCH(bool, gateway);
    SimProcess sim;
    QVERIFY(sim.start(QStringList{"--quiet", "--baud", QString::number(rate)} +
                      (gateway ? QStringList{"--modbus-tcp", "0", "--no-pty", "--address", "5"} : QStringList())));
    const QStringList station = gateway ? QStringList{"--station", "5"} : QStringList();
    QProcess watch;
    watch.start(qEnvironmentVariable("TQ38_BIN_DIR") + "/tq38ctl",
                QStringList{"--port", sim.device(), "--baud", QString::number(rate), "watch", "--json"} + station);
    QVERIFY(watch.waitForStarted(10000));
    QCOMPARE(nextLine(watch)["event"].toString(), QString("start"));
    std::vector<double> ms;
    for (int i = 0; i < kFlips; ++i) {
        // Flips at varying phases of the poll: 150 to 347 ms apart.
        QTest::qWait(150 + (i * 67) % 197);
        QElapsedTimer t;
        t.start();
        sim.command(QByteArray("in 1 ") + (i % 2 == 0 ? "1" : "0") + "\n");
        sim.process().waitForBytesWritten(5000);
        const QJsonObject line = nextLine(watch);
        if (line["channel"].toString() != "IN1") {
            QFAIL(qPrintable("no change line for flip " + QString::number(i)));
        }
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    watch.kill();
    watch.waitForFinished(5000);
    std::sort(ms.begin(), ms.end());
    const auto at = [&ms](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
    std::printf("watch latency at %d bit/s%s (default interval, %d flips): min %.1f ms, median %.1f ms, "
                "90th percentile %.1f ms, max %.1f ms\n",
                rate, gateway ? " through a Modbus TCP gateway" : "", kFlips, ms.front(), at(0.5), at(0.9), ms.back());
    std::fflush(stdout);
}

QTEST_GUILESS_MAIN(BenchWatch)
#include "bench_watch.moc"
