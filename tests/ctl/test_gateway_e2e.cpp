// tq38ctl through Modbus TCP gateways in real time, on 127.0.0.1 only: the
// simulator's gateway (tq38sim --modbus-tcp), and Modbus TCP implementations
// that are not ours: Debian's python3-pymodbus as the server tq38ctl talks
// to, and mbpoll (libmodbus) as a client of the simulator's gateway.
#include "CtlProcess.h"
#include "PymodbusServer.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Runs mbpoll against 127.0.0.1:port; its exit code, standard output and error.
struct MbpollRun {
    // Stays -1 when mbpoll could not start or did not finish in time. No row expects -1, so such a
    // run fails the exit comparison.
    int exit = -1;
    QString out, err;
};
// values: what to write (nothing: a read).
MbpollRun mbpoll(int port, const QStringList& args, const QStringList& values) {
    QProcess p;
    // -1 makes mbpoll poll once and end, and -0 makes it count references from 0, so the -r
    // numbers in the rows are plain register addresses. The host must come after the options: what
    // follows it is taken as values to write.
    p.start("mbpoll", QStringList{"-m", "tcp", "-p", QString::number(port), "-1", "-0"} + args +
                          QStringList{"127.0.0.1"} + values);
    MbpollRun r;
    // An early return leaves both output strings empty; if mbpoll is still running, p's destructor
    // kills it.
    if (!p.waitForStarted(10000) || !p.waitForFinished(30000)) return r;
    r.exit = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

int portOf(const QString& url) { return url.section(':', -1).toInt(); }

}   // namespace

// Qt Test pairs each slot with its _data slot and calls it once per row. Each call starts its own
// simulator or server, so a row that switches a relay or changes an address does not affect the
// next one.
class TestGatewayE2E : public QObject {
    Q_OBJECT
private slots:
    void simulatorGateway_data();
    void simulatorGateway();
    void pymodbusServer_data();
    void pymodbusServer();
    void mbpollClient_data();
    void mbpollClient();
};

// Every command through the simulator's gateway, with modules at stations 1 and 5.
void TestGatewayE2E::simulatorGateway_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("output");   // a part of standard output, or of the error for exit != 0
    QTest::newRow("relay on") << QStringList{"--station", "5", "relay", "3", "on"} << 0 << "relay 3 switched on";
    // The expected states come from the start values in simulatorGateway(), read as bit masks with
    // channel 1 in the lowest bit: --relays 2 is binary 10, so relay 2 is on, and --inputs 5 is
    // binary 0101, so inputs 1 and 3 are on.
    QTest::newRow("relay get") << QStringList{"--station", "5", "relay", "2", "get"} << 0 << "relay 2: on";
    QTest::newRow("relays get") << QStringList{"--station", "1", "relays", "get"} << 0
                                << "relays: 1 off, 2 on, 3 off, 4 off, 5 off, 6 off";
    QTest::newRow("input all") << QStringList{"--station", "5", "input", "all"} << 0
                               << "inputs: 1 on, 2 off, 3 on, 4 off";
    QTest::newRow("address") << QStringList{"--station", "5", "address"} << 0 << "station address: 5";
    QTest::newRow("address set") << QStringList{"--station", "5", "address", "9"} << 0
                                 << "station address set to 9 (confirmed)";
    QTest::newRow("baud") << QStringList{"--station", "1", "baud"} << 0 << "device baud: 9600 (code 5)";
    QTest::newRow("test") << QStringList{"--station", "1", "test"} << 0 << "verdict   PASS";
    // The two stations stand on adjacent lines of the expected text, so a line for station 2, 3 or
    // 4 between them would fail the row.
    QTest::newRow("scan") << QStringList{"scan", "--stations", "1-6"} << 0
                          << "station 1: station address 1 at 9600 bit/s\nstation 5: station address 5";
    QTest::newRow("ports") << QStringList{"ports"} << 0 << "  connects";
    QTest::newRow("silent station: 0B") << QStringList{"--station", "7", "relay", "1", "get"} << 1
                                        << "the gateway answered exception 0B (gateway target device failed to "
                                           "respond): no module answered station 7";
    QTest::newRow("module's exception") << QStringList{"--station", "5", "--timeout", kTimeout, "address", "300"} << 2
                                        << "give 1 to 247";
    QTest::newRow("--echo refused") << QStringList{"--echo", "--station", "5", "input", "all"} << 2
                                    << "--echo does not apply to modbus-tcp://";
}

void TestGatewayE2E::simulatorGateway() {
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, output);
    SimProcess sim;
    // No fixed port is passed, so the address has to be taken from sim.device() once the simulator
    // has started.
    QVERIFY(sim.start({"--quiet", "--modbus-tcp", "0", "--no-pty", "--bus", "1,5", "--inputs", "5", "--relays", "2"}));
    const QString url = sim.device();
    QVERIFY2(url.startsWith("modbus-tcp://127.0.0.1:"), qPrintable(url));
    const CtlRun r = runCtl(QStringList{"--port", url} + args);
    QCOMPARE(r.exit, exit);
    QVERIFY2((exit == 0 ? r.outText() : r.errText()).contains(output), r.out + r.err);
    // For exit 1 the whole message must be a single line; the refusals with exit 2 are not held to
    // this.
    if (exit == 1) QCOMPARE(r.errText().count('\n'), 1);
    if (args.contains("scan")) QVERIFY(!r.outText().contains("station 7"));
}

// tq38ctl against pymodbus's Modbus TCP server holding a module's registers at unit 3.
void TestGatewayE2E::pymodbusServer_data() {
    QTest::addColumn<QStringList>("server");
    QTest::addColumn<QList<QStringList>>("runs");   // tq38ctl runs, one after another
    QTest::addColumn<int>("exit");                  // of the last run
    QTest::addColumn<QString>("output");            // a part of its standard output, or error for exit != 0
    const QStringList st3{"--station", "3", "--timeout", kTimeout};
    // Both runs talk to the same server process, so the second one reads back what the first one
    // wrote.
    QTest::newRow("relay on, then get") << QStringList{"--unit", "3"}
                                        << QList<QStringList>{st3 + QStringList{"relay", "2", "on"},
                                                              st3 + QStringList{"relay", "2", "get"}}
                                        << 0 << "relay 2: on";
    // 9 is binary 1001: inputs 1 and 4 on.
    QTest::newRow("inputs") << QStringList{"--unit", "3", "--inputs", "9"}
                            << QList<QStringList>{st3 + QStringList{"input", "all"}} << 0
                            << "inputs: 1 on, 2 off, 3 off, 4 on";
    QTest::newRow("module check") << QStringList{"--unit", "3"} << QList<QStringList>{st3 + QStringList{"test"}} << 0
                                  << "verdict   PASS";
    // Units 1, 2 and 4 are not held by the server, so the scan has to wait out its timeout on
    // them; 300 ms keeps that short.
    QTest::newRow("scan") << QStringList{"--unit", "3"}
                          << QList<QStringList>{{"--timeout", "300", "scan", "--stations", "1-4"}} << 0
                          << "station 3: station address 3 at 9600 bit/s";
    // pymodbus leaves requests to units it does not hold unanswered.
    QTest::newRow("absent unit") << QStringList{"--unit", "3"}
                                 << QList<QStringList>{{"--station", "4", "--timeout", "300", "input", "all"}} << 1
                                 << "inputs: no answer from the module within 500 ms";
    // A Modbus TCP reply carries the transaction number of its request. Here the reply says 0
    // where the request said 1, and tq38ctl must refuse it rather than show its content as the
    // relay's state.
    QTest::newRow("late answers") << QStringList{"--unit", "3", "--stale"}
                                  << QList<QStringList>{{"--station", "3", "--timeout", "500", "relay", "1", "get"}}
                                  << 1 << "not the answer: transaction 0, not 1";
}

void TestGatewayE2E::pymodbusServer() {
    QFETCH(QStringList, server);
    QFETCH(QList<QStringList>, runs);
    QFETCH(int, exit);
    QFETCH(QString, output);
    // Skips the current row, so a machine without pymodbus reports skipped rows instead of
    // failures.
    if (!PymodbusServer::available()) QSKIP("python3-pymodbus is not installed (scripts/setup.sh installs it)");
    PymodbusServer s;
    QVERIFY(s.start(server));
    CtlRun r;
    for (const QStringList& args : runs) {
        // Stops at the first run that fails, so the checks below see that run's exit code and
        // output and a later run cannot hide them.
        if (r.exit > 0) break;
        r = runCtl(QStringList{"--port", s.url()} + args);
    }
    QCOMPARE(r.exit, exit);
    QVERIFY2((exit == 0 ? r.outText() : r.errText()).contains(output), r.out + r.err);
    // Unit 3 alone is served, so a line for station 1 would mean that silence was taken for an
    // answer.
    if (runs.back().contains("scan")) QVERIFY(!r.outText().contains("station 1:"));
}

// mbpoll (libmodbus) as the client of the simulator's gateway, the module at station 5.
void TestGatewayE2E::mbpollClient_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("output");   // a part of standard output, or error for exit != 0
    // Checked in the failing rows too, where it shows that the refused request left relay 2 as it
    // was.
    QTest::addColumn<QString>("relay2");   // then tq38ctl reads relay 2
    // Reads registers 60 to 65, one per relay from relay 1 on; relay 2 is at 61 and starts on.
    QTest::newRow("read the relays") << QStringList{"-a", "5", "-r", "60", "-c", "6"} << 0 << "[61]: \t1"
                                     << "on";
    // Register 0 holds all inputs as one mask, so the start value 5 comes back unchanged.
    QTest::newRow("read the inputs") << QStringList{"-a", "5", "-r", "0"} << 0 << "[0]: \t5"
                                     << "on";
    QTest::newRow("switch relay 2 off") << QStringList{"-a", "5", "-r", "61", "--", "0"} << 0 << "Written 1 references"
                                        << "off";
    QTest::newRow("silent station: 0B") << QStringList{"-a", "7", "-r", "0"} << 1 << "Target device failed to respond"
                                        << "on";
    // 247 is the highest station address in Modbus. 248 gets a different exception from station 7,
    // which is a valid address with no module behind it.
    QTest::newRow("unit above 247: 0A") << QStringList{"-a", "248", "-r", "0"} << 1 << "Gateway path unavailable"
                                        << "on";
}

void TestGatewayE2E::mbpollClient() {
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, output);
    QFETCH(QString, relay2);
    if (QStandardPaths::findExecutable("mbpoll").isEmpty())
        QSKIP("mbpoll is not installed (scripts/setup.sh installs it)");
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--modbus-tcp", "0", "--no-pty", "--bus", "1,5", "--inputs", "5", "--relays", "2"}));
    // The "--" is this test's own mark between options and values and is not passed to mbpoll. In
    // the row that switches relay 2 off it is at index 4: the four items before it are options,
    // and "0" is the value to write. Without it indexOf gives -1 and the run is a read.
    const int split = args.indexOf("--");
    const MbpollRun r = mbpoll(portOf(sim.device()), split < 0 ? args : args.mid(0, split),
                               split < 0 ? QStringList() : args.mid(split + 1));
    QCOMPARE(r.exit, exit);
    QVERIFY2((exit == 0 ? r.out : r.err).contains(output), qPrintable(r.out + r.err));
    // The module saw what mbpoll did: tq38ctl reads it back through the same gateway.
    const CtlRun get = runCtl({"--port", sim.device(), "--station", "5", "relay", "2", "get"});
    QCOMPARE(get.exit, 0);
    // Compares the whole output, not a part of it; trimmed() drops the line end.
    QCOMPARE(get.outText().trimmed(), "relay 2: " + relay2);
}

// Runs the tests on a QCoreApplication, so no display is needed. The .moc include has to stay
// because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestGatewayE2E)
#include "test_gateway_e2e.moc"
