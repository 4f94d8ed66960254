// tq38ctl scan against simulated modules on pseudo-terminals, in real time:
// a module at another rate, behind missing and silent ports, nothing to find,
// an adapter that echoes and a module that answers late.
#include "CtlProcess.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

// Runs the scan command through runCtl() against SimProcess modules and checks its exit code, its
// text or JSON output and, where --trace is given, the probe lines in the error text. Each slot
// starts its own simulators first, because their device paths, joined with colons, become the port
// list of the scan. Position in that list gives the COM number the assertions expect. A failed
// QVERIFY leaves the slot, so no scan runs without its module.
class TestTq38ctlScanE2E : public QObject {
    Q_OBJECT
private slots:
    void scanFindsWrongRateModule();
    void scanBehindMissingAndSilentPorts();
    void scanFindsNothing();
    void scanSaysAdapterEchoes();
    void scanFindsSlowModuleAtItsRate();
};

void TestTq38ctlScanE2E::scanFindsWrongRateModule() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--baud", "38400"}));
    // Trace lines are looked up in errText(), apart from the JSON result, so both can be checked
    // from one run.
    const CtlRun r = runCtl({"--port", sim.device(), "--json", "--trace", "scan", "--sequential"});
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json()["rate"].toInt(), 38400);
    QCOMPARE(r.json()["device"].toString(), sim.device());
    QVERIFY(r.errText().contains("probe COM1 at 300 bit/s: no answer within 1200 ms"));
    QVERIFY(r.errText().contains("probe COM1 at 38400 bit/s: answered"));
}

void TestTq38ctlScanE2E::scanBehindMissingAndSilentPorts() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--baud", "57600"}));
    TestPty silent;   // nobody answers on it
    QVERIFY(!silent.device().isEmpty());
    // Three entries become COM1 (does not open), COM2 (opens, silent) and COM3 (the module).
    const QString ports = "/nonexistent/ttyUSB9:" + silent.device() + ":" + sim.device();
    const CtlRun r = runCtl({"--trace", "scan", "--sequential", "--ports", "1-3"}, ports);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.outText().trimmed(), "found: COM3 (" + sim.device() + ") at 57600 bit/s");
    QVERIFY(r.errText().contains("probe COM1 at 300 bit/s: does not open"));
    // All at once: the same module, found in the fifth round (9600, 19200, 115200, 38400, 57600).
    const CtlRun fast = runCtl({"--json", "scan", "--ports", "1-3"}, ports);
    QCOMPARE(fast.exit, 0);
    QCOMPARE(fast.json()["port"].toString(), QString("COM3"));
    QCOMPARE(fast.json()["rate"].toInt(), 57600);
    // COM1 does not open and adds one probe; COM2 and COM3 add one for each of the five rounds, 11
    // in all.
    QCOMPARE(fast.json()["probes"].toArray().size(), 1 + 2 * 5);
    // This and the next check read the first run, r, since fast had no --trace.
    QVERIFY(r.errText().contains("probe COM2 at 115200 bit/s: no answer"));   // 56000 refused, the port goes on
    QVERIFY(r.errText().contains("probe COM3 at 56000 bit/s: the port cannot run at this rate"));
}

void TestTq38ctlScanE2E::scanFindsNothing() {
    const CtlRun r = runCtl({"--json", "scan", "--ports", "1,2"}, "/nonexistent/a:/nonexistent/b");
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.json()["found"].toBool(), false);
    // One probe for each port: a port that does not open is not tried at further rates.
    QCOMPARE(r.json()["probes"].toArray().size(), 2);
}

void TestTq38ctlScanE2E::scanSaysAdapterEchoes() {
    SimProcess adapter;
    // With --mute only the echo comes back, so COM1 must be reported as echoing yet not as found.
    QVERIFY(adapter.start({"--quiet", "--echo", "--mute"}));
    SimProcess module;
    QVERIFY(module.start({"--quiet", "--echo", "--baud", "19200"}));
    const CtlRun r = runCtl({"--json", "scan", "--ports", "1-2"}, adapter.device() + ":" + module.device());
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json()["port"].toString(), QString("COM2"));
    QCOMPARE(r.json()["rate"].toInt(), 19200);
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE(r.json()["echoing_ports"].toArray(), (QJsonArray{"COM1", "COM2"}));
    const CtlRun t = runCtl({"scan", "--ports", "1-2"}, adapter.device() + ":" + module.device());
    QCOMPARE(t.exit, 0);
    // The whole output is compared, so order counts: echo notices by port, then the result.
    QCOMPARE(
        t.outText().split('\n', Qt::SkipEmptyParts),
        (QStringList{"COM1: the adapter echoes every request (an RS-485 adapter that hears itself); its echo is "
                     "not taken for an answer",
                     "COM2: the adapter echoes every request (an RS-485 adapter that hears itself); its echo is "
                     "not taken for an answer",
                     "found: COM2 (" + module.device() + ") at 19200 bit/s; pass --echo with commands on this port"}));
}

// A module at 9600 answering 80 ms late (after the probe's wait): found at 9600, not at the next rate.
void TestTq38ctlScanE2E::scanFindsSlowModuleAtItsRate() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--late", "80"}));
    // Timing is real here, so three scans in a row must all settle on 9600.
    for (int i = 0; i < 3; ++i) {
        const CtlRun r = runCtl({"--json", "scan", "--ports", "1"}, sim.device());
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.json()["rate"].toInt(), 9600);
    }
}

QTEST_GUILESS_MAIN(TestTq38ctlScanE2E)
#include "test_tq38ctl_scan_e2e.moc"
