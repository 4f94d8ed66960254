// tq38ctl watch against tq38sim in real time, on every kind of port: the
// pseudo-terminal, a serial device server (tcp://) and a Modbus TCP gateway
// (modbus-tcp://), the module flipped through the simulator's stdin; Ctrl+C
// and a silent module.
#include "CtlProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <QTemporaryDir>

#include <csignal>

namespace {

// tq38ctl watch as a running process, its JSON Lines read as they come.
class Watch {
public:
    ~Watch() {
        if (m_p.state() == QProcess::NotRunning) return;
        m_p.kill();
        m_p.waitForFinished(5000);
    }
    bool start(const QStringList& args) {
        m_p.start(binDir() + "/tq38ctl", QStringList{"watch", "--json"} + args);
        return m_p.waitForStarted(10000);
    }
    // The next line, or an empty object when none comes within deadlineMs.
    QJsonObject next(int deadlineMs = 10000) {
        QElapsedTimer t;
        t.start();
        while (!m_p.canReadLine() && t.elapsed() < deadlineMs) {
            if (!m_p.waitForReadyRead(100) && m_p.state() == QProcess::NotRunning && !m_p.canReadLine()) break;
        }
        if (!m_p.canReadLine()) return {};
        return QJsonDocument::fromJson(m_p.readLine()).object();
    }
    // Its exit code once it has ended, -1 when it does not end within deadlineMs.
    int finish(int deadlineMs = 10000) {
        if (!m_p.waitForFinished(deadlineMs) || m_p.exitStatus() != QProcess::NormalExit) return -1;
        return m_p.exitCode();
    }
    QString errText() { return QString::fromLocal8Bit(m_p.readAllStandardError()); }
    void signal(int sig) { ::kill(static_cast<pid_t>(m_p.processId()), sig); }

private:
    QProcess m_p;
};

// A command to the simulator, on its way before this returns.
void tell(SimProcess& sim, const QString& line) {
    sim.command((line + "\n").toUtf8());
    sim.process().waitForBytesWritten(5000);
}

}   // namespace

class TestWatchE2E : public QObject {
    Q_OBJECT
private slots:
    void everyPortKind_data();
    void everyPortKind();
    void ctrlCEndsWithSummary_data();
    void ctrlCEndsWithSummary();
    void silentModule();
    void lateAnswersAreNoChanges();
    void deviceGoesAway();
    void outputFull();
    void readerGoes();
    void logParsesBack_data();
    void logParsesBack();
    void reconnectRidesOut();
    void reconnectWaitsForTheDevice();
};

void TestWatchE2E::everyPortKind_data() {
    QTest::addColumn<QStringList>("sim");
    QTest::addColumn<QStringList>("args");   // besides --port
    QTest::addColumn<QString>("module");     // how the simulator's stdin names the module
    QTest::newRow("serial") << QStringList{} << QStringList{} << "";
    QTest::newRow("serial, --station") << QStringList{"--bus", "1,5"} << QStringList{"--station", "5"} << "5:";
    QTest::newRow("tcp://") << QStringList{"--tcp", "0", "--no-pty", "--bus", "1,5"} << QStringList{"--station", "5"}
                            << "5:";
    QTest::newRow("modbus-tcp://") << QStringList{"--modbus-tcp", "0", "--no-pty", "--bus", "1,5"}
                                   << QStringList{"--station", "5"} << "5:";
}

void TestWatchE2E::everyPortKind() {
    QFETCH(QStringList, sim);
    QFETCH(QStringList, args);
    QFETCH(QString, module);
    SimProcess s;
    QVERIFY(s.start(QStringList{"--quiet", "--relays", "1"} + sim));
    Watch w;
    QVERIFY(w.start(QStringList{"--port", s.device(), "--count", "2"} + args));
    const QJsonObject start = w.next();
    QCOMPARE(start["event"].toString(), QString("start"));
    QCOMPARE(start["state"].toObject()["RY1"].toString(), QString("on"));
    QCOMPARE(start["state"].toObject()["IN2"].toString(), QString("off"));
    tell(s, "in " + module + "2 1");
    const QJsonObject first = w.next();
    QCOMPARE(first["event"].toString(), QString("change"));
    QCOMPARE(first["channel"].toString(), QString("IN2"));
    QCOMPARE(first["state"].toString(), QString("on"));
    tell(s, "relay " + module + "6 1");
    const QJsonObject second = w.next();
    QCOMPARE(second["channel"].toString(), QString("RY6"));
    QCOMPARE(second["state"].toString(), QString("on"));
    const QJsonObject summary = w.next();
    QCOMPARE(summary["event"].toString(), QString("summary"));
    QCOMPARE(summary["changes"].toInt(), 2);
    QCOMPARE(summary["failed_polls"].toInt(), 0);
    QCOMPARE(w.finish(), 0);
}

// Ctrl+C, SIGTERM and SIGHUP each end the watch with its summary.
void TestWatchE2E::ctrlCEndsWithSummary_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestWatchE2E::ctrlCEndsWithSummary() {
    QFETCH(int, sig);
    SimProcess s;
    QVERIFY(s.start({"--quiet"}));
    Watch w;
    QVERIFY(w.start({"--port", s.device()}));
    QCOMPARE(w.next()["event"].toString(), QString("start"));
    w.signal(sig);
    const QJsonObject summary = w.next();
    QCOMPARE(summary["event"].toString(), QString("summary"));
    QVERIFY(summary["polls"].toInt() >= 1);
    QCOMPARE(w.finish(), 0);
    QVERIFY(w.errText().isEmpty());
}

// A module that never answers: exit 1 after the bound, one line on the error stream.
void TestWatchE2E::silentModule() {
    SimProcess s;
    QVERIFY(s.start({"--quiet", "--drop", "100"}));
    Watch w;
    QVERIFY(w.start({"--port", s.device()}));
    const QJsonObject summary = w.next(20000);
    QCOMPARE(summary["event"].toString(), QString("summary"));
    QCOMPARE(summary["exit"].toInt(), 1);
    QVERIFY(summary["failed_polls"].toInt() >= 1);
    QCOMPARE(w.finish(), 1);
    const QString err = w.errText();
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.contains("no answer from the module for ") && err.contains("not heard since the watch began at"),
             qPrintable(err));
}

// A module that refuses reading relay 6 (and so the block read) and answers
// late now and then: a late answer is never a change, and since no poll gives
// the whole state, the watch ends with exit 1.
void TestWatchE2E::lateAnswersAreNoChanges() {
    SimProcess s;
    QVERIFY(s.start({"--quiet", "--fail-register", "0x41", "--late", "300", "--late-pct", "15", "--seed", "7"}));
    Watch w;
    QVERIFY(w.start({"--port", s.device(), "--duration", "6"}));
    const QJsonObject summary = w.next(20000);
    QCOMPARE(summary["event"].toString(), QString("summary"));
    QCOMPARE(summary["changes"].toInt(), 0);
    QVERIFY(summary["polls"].toInt() > 3);
    QCOMPARE(summary["failed_polls"].toInt(), summary["polls"].toInt());
    QCOMPARE(w.finish(), 1);
    // Why: no poll succeeded, or the module was silent at the end (its last answer late).
    const QString err = w.errText();
    QVERIFY2(err.contains("no poll succeeded") || err.contains("no answer from the module"), qPrintable(err));
}

// The simulator's pseudo-terminal goes away: exit 1, naming the port.
void TestWatchE2E::deviceGoesAway() {
    SimProcess s;
    QVERIFY(s.start({"--quiet"}));
    const QString device = s.device();
    Watch w;
    QVERIFY(w.start({"--port", device}));
    QCOMPARE(w.next()["event"].toString(), QString("start"));
    QVERIFY(s.stop());
    const QJsonObject summary = w.next(20000);
    QCOMPARE(summary["event"].toString(), QString("summary"));
    QCOMPARE(w.finish(), 1);
    const QString err = w.errText();
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.contains(device), qPrintable(err));
}

// Standard output on /dev/full: exit 2 at once, one line on the error stream.
void TestWatchE2E::outputFull() {
    SimProcess s;
    QVERIFY(s.start({"--quiet"}));
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(binDir() + "/tq38ctl", {"watch", "--port", s.device()});
    QVERIFY(p.waitForStarted(10000));
    QVERIFY2(p.waitForFinished(10000), "the watch polls on with nowhere to write");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.contains("cannot write the output"), qPrintable(err));
}

// watch | head -1: the reader goes after the first line, and nothing changes
// on the module. The watch sees the closed pipe without waiting for a change
// to write: exit 2 at once, the summary on the error stream.
void TestWatchE2E::readerGoes() {
    SimProcess s;
    QVERIFY(s.start({"--quiet"}));
    QProcess watch, head;
    watch.setStandardOutputProcess(&head);
    head.start("head", {"-1"});
    watch.start(binDir() + "/tq38ctl", {"watch", "--port", s.device()});
    QVERIFY(watch.waitForStarted(10000));
    QVERIFY(head.waitForFinished(10000));
    QVERIFY(head.readAllStandardOutput().contains("IN1 off"));
    QVERIFY2(watch.waitForFinished(10000), "the watch polls on behind a closed pipe");
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);   // not ended by SIGPIPE
    QCOMPARE(watch.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(watch.readAllStandardError());
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.contains("cannot write the output") && err.contains("watch ended after ") &&
                 err.contains(" changes seen, "),
             qPrintable(err));
}

// The log of a watch with two flips, read back by Python's csv or json
// module: the header's fields, the events in order, the channels' values.
void TestWatchE2E::logParsesBack_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("CSV") << "watch.csv" << QStringList{};
    QTest::newRow("JSON Lines by --log-format") << "watch.log" << QStringList{"--log-format", "jsonl"};
}

void TestWatchE2E::logParsesBack() {
    QFETCH(QString, name);
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    SimProcess s;
    QVERIFY(s.start({"--quiet"}));
    Watch w;
    QVERIFY(w.start(QStringList{"--port", s.device(), "--count", "2", "--log", path} + args));
    QCOMPARE(w.next()["event"].toString(), QString("start"));
    tell(s, "in 2 1");
    QCOMPARE(w.next()["channel"].toString(), QString("IN2"));
    tell(s, "relay 6 1");
    QCOMPARE(w.next()["channel"].toString(), QString("RY6"));
    QCOMPARE(w.next()["event"].toString(), QString("summary"));
    QCOMPARE(w.finish(), 0);
    // One line per row: event, changed, endpoint, IN2, RY6.
    const char* script = R"(
import csv, json, sys
path, jsonl = sys.argv[1], sys.argv[2] == "1"
with open(path, newline="") as f:
    rows = [json.loads(l) for l in f] if jsonl else list(csv.DictReader(f))
if not jsonl:
    with open(path, newline="") as f:
        print("fields", ",".join(next(csv.reader(f))))
for r in rows:
    v = lambda k: "" if r[k] is None else str(r[k])
    print("|".join([v("schema"), v("event"), v("changed"), v("endpoint"), v("IN2"), v("RY6")]))
)";
    QProcess py;
    py.start("/usr/bin/python3", {"-c", script, path, args.isEmpty() ? "0" : "1"});
    QVERIFY(py.waitForFinished(10000));
    QCOMPARE(py.exitCode(), 0);
    QStringList out = QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (args.isEmpty()) {
        QCOMPARE(out.takeFirst(), QString("fields schema,time,event,endpoint,station,IN1,IN2,IN3,IN4,RY1,RY2,RY3,RY4,RY5,"
                                          "RY6,changed,count,duration_ms,detail"));
    }
    QCOMPARE(out, (QStringList{"1|start||" + s.device() + "||", "1|state|||0|0", "1|change|IN2||1|0",
                               "1|change|RY6||1|1", "1|stop||||"}));
}

// --reconnect: the simulator killed and started again on the same --link. The
// watch says offline and reconnect, sees a change after it and does not exit;
// the log has the same.
void TestWatchE2E::reconnectRidesOut() {
    QTemporaryDir dir;
    const QString link = dir.filePath("tq38");
    const QString log = dir.filePath("watch.jsonl");
    auto first = std::make_unique<SimProcess>();
    QVERIFY(first->start({"--quiet", "--link", link}));
    Watch w;
    QVERIFY(w.start({"--port", link, "--reconnect", "--log", log}));
    QCOMPARE(w.next()["event"].toString(), QString("start"));
    first->process().kill();   // gone at once, as a pulled cable
    QVERIFY(first->process().waitForFinished(5000));
    const QJsonObject offline = w.next();
    QCOMPARE(offline["event"].toString(), QString("offline"));
    QVERIFY(!offline["error"].toString().isEmpty());
    SimProcess second;
    QVERIFY(second.start({"--quiet", "--link", link}));
    const QJsonObject back = w.next(10000);
    QCOMPARE(back["event"].toString(), QString("reconnect"));
    QVERIFY(back["offline_ms"].toInt() >= 900);
    tell(second, "in 1 1");
    const QJsonObject change = w.next();
    QCOMPARE(change["channel"].toString(), QString("IN1"));
    QCOMPARE(change["state"].toString(), QString("on"));
    w.signal(SIGINT);
    const QJsonObject summary = w.next();
    QCOMPARE(summary["event"].toString(), QString("summary"));
    QCOMPARE(w.finish(), 0);
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList events;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty()) events << QJsonDocument::fromJson(line).object()["event"].toString();
    QCOMPARE(events, (QStringList{"start", "state", "failed", "failed_end", "offline", "reconnect", "change", "stop"}));
}

// --reconnect with the device not there yet: the watch starts, says it is
// offline, and begins once the simulator is started on the --link; the log
// has the offline gap after its start line.
void TestWatchE2E::reconnectWaitsForTheDevice() {
    QTemporaryDir dir;
    const QString link = dir.filePath("tq38");
    const QString log = dir.filePath("watch.jsonl");
    Watch w;
    QVERIFY(w.start({"--port", link, "--reconnect", "--log", log}));
    const QJsonObject offline = w.next();
    QCOMPARE(offline["event"].toString(), QString("offline"));
    QVERIFY2(offline["error"].toString().contains(link), qPrintable(offline["error"].toString()));
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--link", link}));
    const QJsonObject back = w.next();
    QCOMPARE(back["event"].toString(), QString("reconnect"));
    const QJsonObject start = w.next();
    QCOMPARE(start["event"].toString(), QString("start"));
    QCOMPARE(start["state"].toObject()["IN1"].toString(), QString("off"));
    tell(sim, "in 1 1");
    const QJsonObject change = w.next();
    QCOMPARE(change["channel"].toString(), QString("IN1"));
    w.signal(SIGINT);
    QCOMPARE(w.next()["event"].toString(), QString("summary"));
    QCOMPARE(w.finish(), 0);
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList events;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty()) events << QJsonDocument::fromJson(line).object()["event"].toString();
    QCOMPARE(events, (QStringList{"start", "offline", "reconnect", "state", "change", "stop"}));
}

QTEST_GUILESS_MAIN(TestWatchE2E)
#include "test_watch_e2e.moc"
