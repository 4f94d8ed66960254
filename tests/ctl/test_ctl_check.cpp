// tq38ctl test on simulated time: the module check's verdicts, its report
// file and a first read that fails.
#include "CtlBench.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

class TestCtlCheck : public QObject {
    Q_OBJECT
private slots:
    void testVerdicts_data();
    void testVerdicts();
    void reportFile_data();
    void reportFile();
    void reportPathKinds_data();
    void reportPathKinds();
    void reportBeyondFileSizeLimit();
    void reportRefusedBeforeSwitching_data();
    void reportRefusedBeforeSwitching();
    void testFirstReadFails_data();
    void testFirstReadFails();
    void testInterrupted_data();
    void testInterrupted();
};

void TestCtlCheck::testVerdicts_data() {
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<int>("stuck");
    QTest::addColumn<int>("dead");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QStringList>("failing");
    QTest::newRow("healthy") << false << 0 << 0 << 0 << QStringList{};
    QTest::newRow("healthy, loopback") << true << 0 << 0 << 0 << QStringList{};
    QTest::newRow("stuck relay 5") << false << 5 << 0 << 1 << QStringList{"relay 5"};
    QTest::newRow("stuck relay 2, loopback") << true << 2 << 0 << 1 << QStringList{"relay 2", "input 2"};
    QTest::newRow("dead input 3, loopback") << true << 0 << 3 << 1 << QStringList{"input 3"};
}

void TestCtlCheck::testVerdicts() {
    QFETCH(bool, loopback);
    QFETCH(int, stuck);
    QFETCH(int, dead);
    QFETCH(int, exit);
    QFETCH(QStringList, failing);
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    m.setLoopback(loopback);
    if (stuck) m.setStuckRelay(stuck);
    if (dead) m.setDeadInput(dead);
    QStringList args{"test"};
    if (loopback) args << "--loopback";
    const auto r = b.run(args, 1);
    QCOMPARE(r.exit, exit);
    QCOMPARE(r.json["verdict"].toString(), QString(exit == 0 ? "PASS" : "FAIL"));
    const QJsonObject ch = r.json["channels"].toObject();
    QCOMPARE(ch.size(), 10);
    for (auto it = ch.begin(); it != ch.end(); ++it)
        QCOMPARE(it.value().toString(), QString(failing.contains(it.key()) ? "FAIL" : "PASS"));
    QCOMPARE(int(m.relays()), 0);   // every relay switched off again
}

// The report is checked before anything is sent, and written beside its
// place and renamed there: a file linked to the old report keeps it.
void TestCtlCheck::reportFile_data() {
    QTest::addColumn<QString>("name");   // in a temporary directory
    QTest::addColumn<int>("exit");
    QTest::newRow("csv, replacing an old one") << "r.csv" << 0;
    QTest::newRow("json, replacing an old one") << "r.json" << 0;
    QTest::newRow("directory missing") << "none/r.csv" << 2;
    QTest::newRow("a directory") << "." << 2;
}

void TestCtlCheck::reportFile() {
    QFETCH(QString, name);
    QFETCH(int, exit);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(name), linked = dir.filePath("old");
    QFile old(linked);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old report\n") > 0);
    old.close();
    if (exit == 0) QCOMPARE(::link(linked.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
    Bench b;
    b.addModule(1, 9600);
    const auto r = b.run({"test", "--report", path}, 1);
    QVERIFY2(r.exit == exit, r.err.c_str());
    QFile kept(linked);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old report\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), exit == 0 ? 2 : 1);
    if (exit != 0) {
        QCOMPARE(b.io.count("write"), 0);   // nothing sent, no relay switched
        QVERIFY2(r.err.find("cannot write the report") != std::string::npos, r.err.c_str());
        return;
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    if (name.endsWith(".json")) QCOMPARE(QJsonDocument::fromJson(text).object()["pass"].toBool(), true);
    else QVERIFY(text.startsWith("port,device,rate"));
}

// What the report path is stays what it is: a device or FIFO is written
// through, a symbolic link is followed and stays a link, an old report keeps
// its permissions.
void TestCtlCheck::reportPathKinds_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("character device") << "device";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("symbolic link to an old report") << "link";
    QTest::newRow("old report of mode 0600") << "private";
}

void TestCtlCheck::reportPathKinds() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QByteArray path = QDir(dir.path()).filePath("r.csv").toLocal8Bit();
    const QByteArray target = QDir(dir.path()).filePath("target.csv").toLocal8Bit();
    auto writeOld = [](const QByteArray& p, mode_t mode) {
        QFile f(QString::fromLocal8Bit(p));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old report\n") > 0);
        f.close();
        QCOMPARE(::chmod(p.constData(), mode), 0);
    };
    int reader = -1;
    if (kind == "device") {
        if (::geteuid() != 0) QSKIP("making a device node needs root");
        QCOMPARE(::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);   // a null device
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
    } else if (kind == "link") {
        writeOld(target, 0640);
        QCOMPARE(::symlink("target.csv", path.constData()), 0);
    } else {
        writeOld(path, 0600);
    }
    Bench b;
    b.addModule(1, 9600);
    const auto r = b.run({"test", "--report", QString::fromLocal8Bit(path)}, 1);
    if (reader >= 0) {
        char buf[65536];
        const ssize_t n = ::read(reader, buf, sizeof buf);
        ::close(reader);
        QVERIFY2(n > 0 && QByteArray(buf, int(n)).startsWith("port,device,rate"), "the FIFO's reader got the report");
    }
    QVERIFY2(r.exit == 0, r.err.c_str());
    struct stat st {};
    QCOMPARE(::lstat(path.constData(), &st), 0);
    if (kind == "device") QVERIFY(S_ISCHR(st.st_mode));
    if (kind == "fifo") QVERIFY(S_ISFIFO(st.st_mode));
    if (kind == "link") {
        QVERIFY(S_ISLNK(st.st_mode));
        QCOMPARE(::stat(target.constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0640);
        QFile t(QString::fromLocal8Bit(target));
        QVERIFY(t.open(QIODevice::ReadOnly) && t.readAll().startsWith("port,device,rate"));
    }
    if (kind == "private") {
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(int(st.st_mode & 07777), 0600);
    }
    const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : left) QVERIFY2(!name.contains(".part"), qPrintable(name));
}

// Writes beyond the file size limit fail as on a full disk: exit 2 with a
// message, the old report kept, nothing left beside it. The program is not
// ended by SIGXFSZ.
void TestCtlCheck::reportBeyondFileSizeLimit() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.csv");
    const QByteArray old = "old report, longer than the limit\n";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
    }
    Bench b;
    b.addModule(1, 9600);
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit limited{static_cast<rlim_t>(8), saved.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto r = b.run({"test", "--report", path}, 1);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.find("cannot write the report") != std::string::npos, r.err.c_str());
    QVERIFY2(r.err.find(std::strerror(EFBIG)) != std::string::npos, r.err.c_str());
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"r.csv"});
}

// A report path that cannot take the report fails the check before the first
// relay is switched (exit 2, nothing sent), and a read-only report of one's
// own is left as it was, with the reason said.
void TestCtlCheck::reportRefusedBeforeSwitching_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    QTest::newRow("FIFO without a reader") << "fifo" << "no program reads from it";
    QTest::newRow("/dev/full") << "full" << QString(std::strerror(ENOSPC));
    QTest::newRow("read-only report (0444)") << "read-only" << "it is read-only: left as it was";
}

void TestCtlCheck::reportRefusedBeforeSwitching() {
    QFETCH(QString, kind);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QString path = dir.filePath("r.csv");
    const QByteArray native = path.toLocal8Bit();
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (kind == "full") {
        path = "/dev/full";
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old report\n") > 0);
        f.close();
        QCOMPARE(::chmod(native.constData(), 0444), 0);
    }
    Bench b;
    b.addModule(1, 9600);
    const auto r = b.run({"test", "--report", path}, 1);
    QCOMPARE(r.exit, 2);
    QCOMPARE(b.io.count("write"), 0);   // nothing sent, no relay switched
    QVERIFY2(r.err.find("cannot write the report " + path.toStdString() + ": " + says.toStdString()) !=
                 std::string::npos,
             r.err.c_str());
    if (kind == "read-only") {
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("old report\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"r.csv"});
    }
}

// The module check's first read refused with an exception, unanswered, or
// answered wrongly: each is said as it is.
void TestCtlCheck::testFirstReadFails_data() {
    QTest::addColumn<QString>("answer");   // "": the module; "-": nothing; else four bytes of an answer
    QTest::addColumn<int>("failing");      // the module's register that answers an exception (-1: none)
    QTest::addColumn<QString>("why");
    QTest::addColumn<int>("exception");
    QTest::newRow("exception") << "" << 0x0001 << "the module answered exception 02: illegal data address" << 2;
    QTest::newRow("silent") << "-" << -1 << "module does not answer" << 0;
    QTest::newRow("broken") << "cut short" << -1 << "wrong answer (incomplete answer" << 0;
}

void TestCtlCheck::testFirstReadFails() {
    QFETCH(QString, answer);
    QFETCH(int, failing);
    QFETCH(QString, why);
    QFETCH(int, exception);
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    if (failing >= 0) m.setFailingRegister(static_cast<std::uint16_t>(failing), 2);
    if (!answer.isEmpty()) {
        const ByteArray reply = answer == "-" ? ByteArray() : ByteArray{0x00, 0x03, 0x02, 0x00};   // cut short
        b.interfere = [&b, reply](int port, int, const ByteArray&) {
            if (!reply.empty()) b.feedAt(port, 5, reply);
            return true;
        };
    }
    const auto r = b.run({"test"}, 1);
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.json["verdict"].toString(), QString("FAIL"));
    QVERIFY2(QString::fromStdString(r.err).contains(why), r.err.c_str());
    QVERIFY2(r.json["steps"].toArray().size() == 1, r.out.c_str());
    QCOMPARE(r.json["exception"].toObject()["code"].toInt(), exception);
}

// Ctrl+C, SIGTERM or SIGHUP while relay 5 is on: every relay the check switched
// goes back to the state it found, the check says it was interrupted (and so
// does the report, with the channels done so far), and the exit code is the
// signal's.
void TestCtlCheck::testInterrupted_data() {
    QTest::addColumn<int>("sig");
    QTest::addColumn<QString>("name");
    QTest::newRow("Ctrl+C") << int(SIGINT) << "SIGINT";
    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
}

void TestCtlCheck::testInterrupted() {
    QFETCH(int, sig);
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString report = dir.filePath("r.csv");
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    m.setRelay(2, true);   // found on: switched on and off by the check, then back on
    m.setRelay(6, true);   // found on, never reached by the check
    b.interfere = [&b, sig](int, int, const ByteArray& req) {
        if (req.size() == 8 && req[1] == 0x06 && req[3] == 0x40 && req[5] == 1) b.stop = sig;   // relay 5 on
        return false;
    };
    const auto r = b.run({"test", "--report", report}, 1);
    QVERIFY2(r.exit == 128 + sig, r.err.c_str());
    QCOMPARE(int(m.relays()), 0b100010);   // relays 2 and 6 on, as found; relay 5 off again
    QVERIFY2(r.err.find("interrupted") != std::string::npos, r.err.c_str());
    QVERIFY2(r.err.find(name.toStdString()) != std::string::npos, r.err.c_str());
    QCOMPARE(r.json["verdict"].toString(), QString("FAIL"));
    QCOMPARE(r.json["interrupted"].toString(), name);
    const QJsonObject ch = r.json["channels"].toObject();
    for (const char* done : {"relay 1", "relay 2", "relay 3", "relay 4"}) QCOMPARE(ch[done].toString(), QString("PASS"));
    QVERIFY(!ch.contains("relay 6"));
    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY2(text.contains("\"interrupted\""), text.constData());
    QVERIFY(text.contains("\"relay 4\""));
    QVERIFY(!text.contains("\"relay 6\""));
}

QTEST_GUILESS_MAIN(TestCtlCheck)
#include "test_ctl_check.moc"
