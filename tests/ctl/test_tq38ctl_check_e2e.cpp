// tq38ctl test against simulated modules on pseudo-terminals, in real time:
// the module check's verdicts, its report files, and several modules at once,
// also interrupted.
#include "CtlProcess.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

class TestTq38ctlCheckE2E : public QObject {
    Q_OBJECT
private slots:
    void moduleCheck_data();
    void moduleCheck();
    void reportFiles();
    void reportOfAnotherUser();
    void severalModulesAtOnce();
    void severalModulesInterrupted_data();
    void severalModulesInterrupted();
};

void TestTq38ctlCheckE2E::moduleCheck_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("loopback");   // the check's options
    QTest::addColumn<int>("exit");
    QTest::addColumn<QStringList>("failing");
    const QStringList plain, wired{"--loopback"};
    QTest::newRow("healthy") << QStringList{} << plain << 0 << QStringList{};
    QTest::newRow("healthy, loopback") << QStringList{"--loopback"} << wired << 0 << QStringList{};
    QTest::newRow("stuck relay 4") << QStringList{"--stuck-relay", "4"} << plain << 1 << QStringList{"relay 4"};
    QTest::newRow("dead input 2, loopback")
        << QStringList{"--loopback", "--dead-input", "2"} << wired << 1 << QStringList{"input 2"};
    QTest::newRow("loopback not wired") << QStringList{} << wired << 1
                                        << QStringList{"input 1", "input 2", "input 3", "input 4"};
    // Relays 1 and 3 wired: inputs 2 and 4 are read once, not followed.
    QTest::newRow("wiring 1:1,3:3, stuck relay 3")
        << QStringList{"--loopback", "--stuck-relay", "3"} << QStringList{"--loopback", "1:1,3:3"} << 1
        << QStringList{"relay 3", "input 3"};
    // Relay 2 wired to input 1, which follows relay 1 on this harness.
    QTest::newRow("wiring 2:1 on a 1:1 harness")
        << QStringList{"--loopback"} << QStringList{"--loopback=2:1"} << 1 << QStringList{"input 1"};
}

void TestTq38ctlCheckE2E::moduleCheck() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, loopback);
    QFETCH(int, exit);
    QFETCH(QStringList, failing);
    SimProcess sim;
    QVERIFY(sim.start(QStringList{"--quiet"} + simArgs));
    QStringList args = QStringList{"--port", sim.device(), "--timeout", kTimeout, "test"} + loopback;
    const CtlRun text = runCtl(args);
    QCOMPARE(text.exit, exit);
    const QStringList lines = text.outText().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 12);   // module line, ten channels, the verdict
    // The port named by its device path is named once.
    QVERIFY2(lines[0].startsWith("module " + sim.device() + " at "), qPrintable(lines[0]));
    for (int i = 1; i <= 10; ++i) {
        const QString ch = lines[i].left(8).trimmed();
        QVERIFY2(lines[i].contains(failing.contains(ch) ? "  FAIL" : "  PASS"), qPrintable(lines[i]));
    }
    QCOMPARE(lines.last(), QString("verdict   ") + (exit == 0 ? "PASS" : "FAIL"));

    const CtlRun j = runCtl(QStringList{"--json"} + args);
    QCOMPARE(j.exit, exit);
    QCOMPARE(j.json()["verdict"].toString(), QString(exit == 0 ? "PASS" : "FAIL"));
    QCOMPARE(j.json()["station_address"].toInt(), 1);
}

void TestTq38ctlCheckE2E::reportFiles() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--loopback", "--stuck-relay", "6"}));
    QTemporaryDir dir;
    const QString csv = dir.filePath("check.csv"), json = dir.filePath("check.json");
    QCOMPARE(runCtl({"--port", sim.device(), "--timeout", kTimeout, "test", "--loopback", "--report", csv}).exit, 1);
    QCOMPARE(runCtl({"--port", sim.device(), "--timeout", kTimeout, "test", "--report", json, "--operator", "Li Wei"}).exit, 1);

    QFile c(csv);
    QVERIFY(c.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(c.readAll()).split('\n', Qt::SkipEmptyParts);
    // The first twelve columns as they always were, the new ones after them.
    QCOMPARE(rows[0], QString("port,device,rate,station_address,time,channel,step,expected,got,result,request,reply,"
                              "ms,operator,frames_sha256"));
    // Station address, 6 relays x 4 steps, inputs 1..4 x 2 reads with their relays, the verdict.
    QCOMPARE(rows.size(), 1 + 1 + 24 + 8 + 1);
    QVERIFY(rows[1].startsWith("\"" + sim.device() + "\",\"" + sim.device() + "\",9600,1,"));
    QVERIFY(rows.filter("\"relay 6\",\"read back\",\"on\",\"off\",FAIL").size() == 1);
    QVERIFY(rows.last().contains("\"module\",\"verdict\""));
    QVERIFY(rows.last().contains(",FAIL,"));

    QFile j(json);
    QVERIFY(j.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(j.readAll()).object();
    QCOMPARE(o["schema"].toString(), QString("tq38-certificate/1"));
    QCOMPARE(o["program"].toString(), QString("tq38ctl"));
    QCOMPARE(o["operator"].toString(), QString("Li Wei"));
    QCOMPARE(o["pass"].toBool(), false);
    QCOMPARE(o["port"].toString(), sim.device());
    QCOMPARE(o["module"].toObject()["rate"].toInt(), 9600);
    QCOMPARE(o["module"].toObject()["address"].toInt(), 1);
    QCOMPARE(o["wiring"].toString(), QString());
    const QJsonArray steps = o["steps"].toArray();
    QCOMPARE(steps.size(), 1 + 24 + 4);
    // The frames' hash, from the steps' frames.
    QCryptographicHash sha(QCryptographicHash::Sha256);
    for (const QJsonValue& v : steps) {
        sha.addData(QByteArray::fromHex(v.toObject()["request"].toString().toLatin1()));
        sha.addData(QByteArray::fromHex(v.toObject()["reply"].toString().toLatin1()));
    }
    QCOMPARE(o["frames"].toObject()["sha256"].toString(), QString::fromLatin1(sha.result().toHex()));
    QVERIFY(steps[1].toObject()["ms"].toInt() >= 0);
    // The CSV's rows end in the operator (none given) and the frames' hash.
    for (const QString& row : rows.mid(1)) QVERIFY2(row.contains(QRegularExpression(",\"\",[0-9a-f]{64}$")), qPrintable(row));
}

// Another user's report in a sticky directory (as in /tmp), writable by all:
// only its owner may replace it, so the check fails before the first relay
// is switched, and the file is left as it was.
void TestTq38ctlCheckE2E::reportOfAnotherUser() {
    if (::geteuid() != 0) QSKIP("the file of another user needs root to make");
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--relays", "1"}));   // relay 1 on: a check would end with it off
    QTemporaryDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString sticky = dir.filePath("tmp"), report = sticky + "/r.csv";
    QVERIFY(QDir().mkdir(sticky));
    QCOMPARE(::chmod(QFile::encodeName(sticky).constData(), 01777), 0);
    {
        QFile f(report);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("root's file\n") > 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(report).constData(), 0666), 0);
    const QByteArray device = QFile::encodeName(sim.device());
    struct stat st {};
    QCOMPARE(::stat(device.constData(), &st), 0);
    QCOMPARE(::chmod(device.constData(), 0666), 0);
    const CtlRun r = runCtlUnprivileged({"--port", "COM1", "--timeout", kTimeout, "test", "--report", report},
                                        sim.device());
    ::chmod(device.constData(), st.st_mode & 07777);
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.errText().contains("cannot write the report " + report + ": it belongs to another user"),
             r.err.constData());
    QFile kept(report);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("root's file\n"));
    // No relay was switched: relay 1 is still on.
    const CtlRun get = runCtl({"--port", sim.device(), "--timeout", kTimeout, "relay", "1", "get"});
    QCOMPARE(get.outText().trimmed(), QString("relay 1: on"));
    QCOMPARE(QDir(sticky).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"r.csv"});
}

void TestTq38ctlCheckE2E::severalModulesAtOnce() {
    SimProcess good, stuck, other;
    QVERIFY(good.start({"--quiet", "--address", "7"}));
    QVERIFY(stuck.start({"--quiet", "--stuck-relay", "3", "--baud", "19200"}));
    QVERIFY(other.start({"--quiet", "--address", "9", "--baud", "19200"}));
    QTemporaryDir dir;
    const QString report = dir.filePath("fixture.csv");
    // One port that does not open does not stop the others.
    const QString ports = "/nonexistent/ttyUSB7," + stuck.device() + "," + other.device();
    const CtlRun r =
        runCtl({"--json", "--baud", "19200", "--timeout", kTimeout, "--ports", ports, "test", "--report", report});
    QCOMPARE(r.exit, 1);
    const QJsonObject o = r.json();
    QCOMPARE(o["verdict"].toString(), QString("FAIL"));
    QCOMPARE(o["failing"].toArray(), QJsonArray({"/nonexistent/ttyUSB7", stuck.device()}));
    const QJsonArray m = o["modules"].toArray();
    QCOMPARE(m.size(), 3);
    QVERIFY(m[0].toObject()["error"].toString().contains("does not open"));
    QCOMPARE(m[1].toObject()["channels"].toObject()["relay 3"].toString(), QString("FAIL"));
    QCOMPARE(m[2].toObject()["verdict"].toString(), QString("PASS"));
    QCOMPARE(m[2].toObject()["station_address"].toInt(), 9);
    QCOMPARE(m[2].toObject()["rate"].toInt(), 19200);
    QVERIFY2(r.errText().contains("module check FAIL on /nonexistent/ttyUSB7, " + stuck.device()), r.err.constData());
    // The CSV: one header, a section per module, each row naming port, rate and station address; the
    // port that did not open says so in a row of its own and fails in its verdict row.
    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(rows[0].startsWith("port,device,rate,station_address"));
    QCOMPARE(rows.filter(",\"module\",\"verdict\",").size(), 3);
    QVERIFY2(rows[1].startsWith("\"/nonexistent/ttyUSB7\",\"\",19200,,") &&
                 rows[1].contains("\"module\",\"open the port\",\"opens\",\"/nonexistent/ttyUSB7 does not open") &&
                 rows[1].contains(",FAIL,"),
             qPrintable(rows[1]));
    QVERIFY(rows[2].contains("\"module\",\"verdict\",\"PASS\",\"FAIL\",FAIL"));
    // The JSON report: not ok beside the FAIL verdict.
    const QString json = dir.filePath("fixture.json");
    QCOMPARE(runCtl({"--baud", "19200", "--timeout", kTimeout, "--ports", ports, "test", "--report", json}).exit, 1);
    QFile jf(json);
    QVERIFY(jf.open(QIODevice::ReadOnly));
    const QJsonObject jo = QJsonDocument::fromJson(jf.readAll()).object();
    QCOMPARE(jo["verdict"].toString(), QString("FAIL"));
    QCOMPARE(jo["ok"].toBool(true), false);
    QVERIFY(rows.last().startsWith("\"" + other.device() + "\",\"" + other.device() + "\",19200,9,"));
    // --port A,B is the same.
    const CtlRun one = runCtl({"--port", good.device() + "," + other.device(), "--timeout", kTimeout, "test"});
    QCOMPARE(one.exit, 1);   // other runs at 19200, not at the 9600 given
    QVERIFY(one.outText().contains("modules: 1 of 2 PASS; FAIL: " + other.device()));
}

// A check of two modules at once, interrupted while relay 5 of the first is
// on: both get back every relay as the check found it, the output and the
// report say it was interrupted, and the exit code is the signal's.
void TestTq38ctlCheckE2E::severalModulesInterrupted_data() {
    QTest::addColumn<int>("sig");
    QTest::addColumn<QString>("name");
    QTest::newRow("Ctrl+C") << int(SIGINT) << "SIGINT";
    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
}

void TestTq38ctlCheckE2E::severalModulesInterrupted() {
    QFETCH(int, sig);
    QFETCH(QString, name);
    // Slow answers leave time to interrupt the check in its middle.
    SimProcess first, second;
    QVERIFY(first.start({"--relays", "0x22", "--reply-delay", "150"}));   // relays 2 and 6 on
    QVERIFY(second.start({"--quiet", "--relays", "0x01", "--reply-delay", "150"}));   // relay 1 on
    QTemporaryDir dir;
    const QString report = dir.filePath("r.csv");
    QProcess ctl;
    ctl.start(binDir() + "/tq38ctl", {"--timeout", kTimeout, "--ports", first.device() + "," + second.device(),
                                       "test", "--report", report});
    QVERIFY(ctl.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    while (!first.log().contains("RX 00 06 00 40 00 01") && t.elapsed() < 60000 &&
           ctl.state() != QProcess::NotRunning)
        QTest::qWait(10);   // relay 5 of the first module switched on
    QVERIFY2(first.log().contains("RX 00 06 00 40 00 01"), qPrintable(first.log()));
    ::kill(static_cast<pid_t>(ctl.processId()), sig);
    QVERIFY(ctl.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(ctl.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(ctl.readAllStandardError());
    QVERIFY2(ctl.exitStatus() == QProcess::NormalExit && ctl.exitCode() == 128 + sig, qPrintable(out + err));
    QVERIFY2(out.contains("interrupted by " + name), qPrintable(out));
    QVERIFY2(err.contains("interrupted by " + name), qPrintable(err));
    const CtlRun a = runCtl({"--port", first.device(), "--timeout", kTimeout, "relays", "get"});
    QCOMPARE(a.outText().trimmed(), QString("relays: 1 off, 2 on, 3 off, 4 off, 5 off, 6 on"));
    const CtlRun b = runCtl({"--port", second.device(), "--timeout", kTimeout, "relays", "get"});
    QCOMPARE(b.outText().trimmed(), QString("relays: 1 on, 2 off, 3 off, 4 off, 5 off, 6 off"));
    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QCOMPARE(text.count("\"module\",\"interrupted\""), 2);
    QVERIFY2(text.contains("\"relay 5\",\"switch on\""), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestTq38ctlCheckE2E)
#include "test_tq38ctl_check_e2e.moc"
