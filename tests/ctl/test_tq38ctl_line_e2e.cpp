// tq38ctl line against tq38sim in real time: a row of modules plugged in
// one after another, set up from a plan, each with its certificate. The
// simulator's script makes the first module vanish while its address is
// being set (it comes back as it was); the test plugs the next module in
// when tq38ctl says it waits for one, and takes it away after its verdict.
#include "CtlProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

}   // namespace

// A command to the simulator, written before the test waits on tq38ctl.
void tell(SimProcess& sim, const QByteArray& line) {
    sim.command(line);
    sim.process().waitForBytesWritten(1000);
}

class TestTq38ctlLineE2E : public QObject {
    Q_OBJECT
private slots:
    void rowOfModules();
    void badPlanSendsNothing();
    void interrupted_data();
    void interrupted();
};

void TestTq38ctlLineE2E::rowOfModules() {
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.csv"), link = dir.filePath("com1"), script = dir.filePath("row.txt");
    writeFile(plan, "position,address,baud,check\n"
                    "Cabinet 1 slot 1,11,19200,no\n"
                    "Cabinet 1 slot 2,12,19200,no\n"
                    "Cabinet 1 slot 3,13,115200,yes\n"
                    "Cabinet 1 slot 4,14,19200,no\n");
    // The first module vanishes once it has taken its address, before its answer; it comes back as it was.
    writeFile(script, "on-write 1 unplug\nafter 300 replug\n");
    SimProcess sim;
    QVERIFY(sim.start({"--link", link, "--script", script, "--loopback", "--quiet"}));
    QDir(dir.path()).mkdir("certs");

    QProcess ctl;
    ctl.start(binDir() + "/tq38ctl", {"--port", link, "--timeout", kTimeout, "line", "--plan", plan, "--certificates",
                                      dir.filePath("certs"), "--operator", "Li Wei", "--csv", dir.filePath("line.csv")});
    QVERIFY(ctl.waitForStarted(10000));
    // What the test does on each line: after a verdict the module is taken
    // away; when tq38ctl waits, the next one is plugged in (the first and the
    // one after the vanished module come by themselves).
    const QList<QByteArray> plugs{"", "", "plug\n", "plug stuck=2\n", "plug\n", "plug\n"};
    int waits = 0, verdicts = 0;
    QStringList lines;
    QElapsedTimer t;
    t.start();
    while (ctl.state() != QProcess::NotRunning && t.elapsed() < 20000) {
        if (!ctl.canReadLine() && !ctl.waitForReadyRead(100)) continue;
        while (ctl.canReadLine()) {
            const QString line = QString::fromLocal8Bit(ctl.readLine()).trimmed();
            lines << line;
            if (line.startsWith("waiting for a module")) {
                if (waits < plugs.size() && !plugs[waits].isEmpty()) tell(sim, plugs[waits]);
                ++waits;
            } else if (line.startsWith("PASS") || line.startsWith("FAIL")) {
                if (verdicts++ > 0) tell(sim, "unplug\n");   // the first vanished by itself
            }
        }
    }
    ctl.waitForFinished(t.elapsed() < 20000 ? 5000 : 0);
    lines << QString::fromLocal8Bit(ctl.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QString all = lines.join('\n') + "\n--- stderr:\n" + QString::fromLocal8Bit(ctl.readAllStandardError()) +
                        "\n--- sim:\n" + sim.log();
    if (ctl.state() != QProcess::NotRunning) {
        ctl.kill();
        ctl.waitForFinished(5000);
    }
    QVERIFY2(ctl.exitStatus() == QProcess::NormalExit && ctl.exitCode() == 0, qPrintable(all));

    const QStringList verdictLines = lines.filter(QRegularExpression("^(PASS|FAIL) "));
    QVERIFY2(verdictLines.size() == 6, qPrintable(all));
    // The vanished module: not done, its row kept for it; back, it is resumed.
    QVERIFY2(verdictLines[0].startsWith("FAIL \"Cabinet 1 slot 1\"") && verdictLines[0].contains("vanished") &&
                 verdictLines[0].contains("stays claimed"),
             qPrintable(all));
    QVERIFY2(verdictLines[1].startsWith("PASS \"Cabinet 1 slot 1\""), qPrintable(all));
    QVERIFY2(verdictLines[2].startsWith("PASS \"Cabinet 1 slot 2\""), qPrintable(all));
    // The stuck relay: its certificate says FAIL, the module is put back, its row offered again.
    QVERIFY2(verdictLines[3].startsWith("FAIL \"Cabinet 1 slot 3\"") && verdictLines[3].contains("relay 2 FAIL") &&
                 verdictLines[3].contains("offered again"),
             qPrintable(all));
    QVERIFY2(verdictLines[4].startsWith("PASS \"Cabinet 1 slot 3\"") && verdictLines[4].contains("checked"),
             qPrintable(all));
    QVERIFY2(verdictLines[5].startsWith("PASS \"Cabinet 1 slot 4\""), qPrintable(all));
    QVERIFY2(lines.last().startsWith("line done: 4 of 4 rows done"), qPrintable(all));

    // The progress: every row done, each with its certificate.
    const QStringList progress =
        QString::fromUtf8(readAll(plan + ".progress")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(progress.size(), 5);
    QCOMPARE(progress[0], QString("tq38-line-progress 1"));
    for (const QString& e : progress.mid(1)) QVERIFY2(e.startsWith("done\t"), qPrintable(e));

    // Five certificates: four passed, one failed; the schema, and the frames' hash recomputed.
    const QStringList certs = QDir(dir.filePath("certs")).entryList({"*.json"}, QDir::Files, QDir::Name);
    QCOMPARE(certs.size(), 5);
    int passed = 0;
    QStringList positions;
    for (const QString& name : certs) {
        const QJsonObject o = QJsonDocument::fromJson(readAll(dir.filePath("certs/" + name))).object();
        QCOMPARE(o["schema"].toString(), QString("tq38-certificate/1"));
        QCOMPARE(o["program"].toString(), QString("tq38ctl"));
        QCOMPARE(o["operator"].toString(), QString("Li Wei"));
        QCOMPARE(o["port"].toString(), link);
        QVERIFY(QFile::exists(dir.filePath("certs/" + name.chopped(5) + ".html")));
        const int address = o["module"].toObject()["address"].toInt();
        QVERIFY2(name.startsWith(QString("A%1-").arg(address, 3, 10, QChar('0'))), qPrintable(name));
        passed += o["pass"].toBool() ? 1 : 0;
        positions << o["position"].toString();
        const QJsonArray steps = o["steps"].toArray();
        QCOMPARE(steps[1].toObject()["action"].toString(), QString("set address"));
        QCryptographicHash sha(QCryptographicHash::Sha256);
        int frames = 0;
        for (const QJsonValue& v : steps) {
            const QByteArray req = QByteArray::fromHex(v.toObject()["request"].toString().toLatin1());
            const QByteArray rep = QByteArray::fromHex(v.toObject()["reply"].toString().toLatin1());
            sha.addData(req);
            sha.addData(rep);
            frames += (req.isEmpty() ? 0 : 1) + (rep.isEmpty() ? 0 : 1);
        }
        QCOMPARE(o["frames"].toObject()["sha256"].toString(), QString::fromLatin1(sha.result().toHex()));
        QCOMPARE(o["frames"].toObject()["count"].toInt(), frames);
        if (o["position"].toString() == "Cabinet 1 slot 3") QCOMPARE(o["checked"].toBool(), true);
    }
    QCOMPARE(passed, 4);
    positions.sort();
    QCOMPARE(positions, QStringList({"Cabinet 1 slot 1", "Cabinet 1 slot 2", "Cabinet 1 slot 3", "Cabinet 1 slot 3",
                                     "Cabinet 1 slot 4"}));
    // The line's CSV: a row per certificate.
    QCOMPARE(QString::fromUtf8(readAll(dir.filePath("line.csv"))).split('\n', Qt::SkipEmptyParts).size(), 1 + 5);
}

// A bad plan: every problem named with its line, exit 2, the port never opened.
void TestTq38ctlLineE2E::badPlanSendsNothing() {
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.csv");
    writeFile(plan, "position,address,baud\nA,5,9600\nB,5,9600\nC,300,9600\n");
    TestPty pty;
    QVERIFY(pty.ok());
    const CtlRun r = runCtl({"--port", pty.device(), "line", "--plan", plan});
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.errText().contains("plan.csv line 3:"), qPrintable(r.errText()));
    QVERIFY2(r.errText().contains("plan.csv line 4:"), qPrintable(r.errText()));
    QVERIFY2(r.errText().contains("nothing sent"), qPrintable(r.errText()));
    QCOMPARE(pty.receive(1, 0), QByteArray());
    QVERIFY(!QFile::exists(plan + ".progress"));
}

// A signal while the line waits: 128 + the signal, where it stopped, the progress kept.
void TestTq38ctlLineE2E::interrupted_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("Ctrl+C") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestTq38ctlLineE2E::interrupted() {
    QFETCH(int, sig);
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.csv");
    writeFile(plan, "position,address,baud\nA,5,9600\n");
    TestPty pty;   // an adapter with no module behind it
    QVERIFY(pty.ok());
    QProcess ctl;
    ctl.start(binDir() + "/tq38ctl", {"--port", pty.device(), "line", "--plan", plan});
    QVERIFY(ctl.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    QString out;
    while (!out.contains("waiting for a module") && t.elapsed() < 10000) {
        ctl.waitForReadyRead(100);
        out += QString::fromLocal8Bit(ctl.readAllStandardOutput());
    }
    QVERIFY2(out.contains("waiting for a module"), qPrintable(out));
    ::kill(static_cast<pid_t>(ctl.processId()), sig);
    QVERIFY(ctl.waitForFinished(5000));
    out += QString::fromLocal8Bit(ctl.readAllStandardOutput());
    QCOMPARE(ctl.exitCode(), 128 + sig);
    QVERIFY2(out.contains("line stopped by ") && out.contains("while waiting for a module; 0 of 1 rows done"),
             qPrintable(out));
}

QTEST_GUILESS_MAIN(TestTq38ctlLineE2E)
#include "test_tq38ctl_line_e2e.moc"
