// tq38ctl test on simulated time: the module check's verdicts, its report
// file and a first read that fails.
#include "CtlBench.h"

class TestCtlCheck : public QObject {
    Q_OBJECT
private slots:
    void testVerdicts_data();
    void testVerdicts();
    void reportFile_data();
    void reportFile();
    void testFirstReadFails_data();
    void testFirstReadFails();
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
    if (name.endsWith(".json")) QCOMPARE(QJsonDocument::fromJson(text).object()["ok"].toBool(), true);
    else QVERIFY(text.startsWith("port,device,rate"));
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

QTEST_GUILESS_MAIN(TestCtlCheck)
#include "test_ctl_check.moc"
