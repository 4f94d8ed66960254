// The automatic search through the main window, in real time: COM1 names a
// device that does not exist, COM2 a pseudo-terminal that never answers or a
// line without a module (an echoing RS-485 adapter, noise), COM3 the simulated
// module on its own pseudo-terminal, directly or behind an echoing adapter.
#include "CommandSet.h"
#include "FrameCodec.h"
#include "Pty.h"
#include "RealWindow.h"
#include "SearchPlan.h"
#include "SimProcess.h"
#include "TestUtil.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int kStartMs = 10000;
constexpr int kSearchMs = 90000;

// The monitor's lines of one probe.
QString startLine(int p, int rate) { return u("开始检测: COM-%1, 波特率 = %2").arg(p).arg(rate); }
QString endLine(int p, int rate, bool ok) {
    return u("完成检测: COM-%1, 波特率 = %2, %3").arg(p).arg(rate).arg(ok ? u("通讯正常") : u("通讯超时"));
}

// The monitor: COM1 once at 300; COM2 at every rate, none answered by the
// module (an echoing adapter hands the probe back: logged, and the search
// goes on); COM3 up to the module's rate, answered there only. recv: the
// line where the module's answer begins.
void checkProbes(const QStringList& lines, const ByteArray& probe, bool com2Echoes, int moduleRate, bool echoed,
                 bool exact, int& recv) {
    const QString echoLine = QStringLiteral("    ") + hexOf(probe);
    // A probe at a rate the port layer has no setting for is refused without a write.
    auto probed = [&](QStringList& out, int p, int rate, bool echo) {
        out << startLine(p, rate);
        if (echo && rate != 56000) out << u("收到: ") << echoLine << endLine(p, rate, true);
        else out << endLine(p, rate, false);
    };
    const int first = lines.indexOf(startLine(1, 300));
    QVERIFY(first >= 0);
    if (exact) {
        QStringList expected;
        expected << startLine(1, 300) << endLine(1, 300, false);
        for (int rate : SearchPlan::Rates()) probed(expected, 2, rate, com2Echoes);
        for (int rate : SearchPlan::Rates()) {
            if (rate == moduleRate) {
                expected << startLine(3, rate);
                break;
            }
            probed(expected, 3, rate, echoed);
        }
        QCOMPARE(lines.mid(first, expected.size()), expected);
        recv = first + int(expected.size());
    } else {
        // Noise comes at random moments: some probes of COM2 were "answered"
        // by it, and the search went on past every rate of COM2.
        recv = lines.lastIndexOf(startLine(3, moduleRate)) + 1;
        QVERIFY(recv > first);
        QVERIFY(lines.indexOf(startLine(2, 115200)) > first);
        QVERIFY(lines.mid(first, recv - first).contains(u("收到: ")));
    }
}

// From line recv on: the module's whole answer to the probe, behind the
// adapter's echo if it has one; then the end of the search.
void checkAnswer(const QStringList& lines, int recv, const ByteArray& probe, int moduleRate, bool echoed) {
    QCOMPARE(lines.value(recv), u("收到: "));
    const QString hex = lines.value(recv + 1);
    QVERIFY(hex.startsWith(QStringLiteral("    ")));
    ByteArray answer = FrameCodec::GetByteArrForHexString(hex.mid(4).toStdString());
    if (echoed) {
        QVERIFY(answer.size() > probe.size());
        QVERIFY(std::equal(probe.begin(), probe.end(), answer.begin()));
        answer.erase(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(probe.size()));
    }
    QCOMPARE(int(answer.size()), 15);
    QCOMPARE(int(answer[0]), 0x00);
    QCOMPARE(int(answer[1]), 0x03);
    QCOMPARE(int(answer[2]), 10);
    QVERIFY(FrameCodec::FrameCRCOk(answer));
    QCOMPARE(lines.value(recv + 2), endLine(3, moduleRate, true));
    QCOMPARE(lines.value(recv + 3), u("检测完成!"));
}

}   // namespace

class TestSearchE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void findsModule_data();
    void findsModule();
};

void TestSearchE2E::initTestCase() {
    if (!SimProcess::isBuilt()) QSKIP("tq38sim is not built");
}

void TestSearchE2E::findsModule_data() {
    QTest::addColumn<QStringList>("com2");   // simulator options; empty: a silent pseudo-terminal
    QTest::addColumn<QStringList>("com3");   // the module's simulator options, its rate excepted
    QTest::addColumn<int>("moduleRate");
    QTest::addColumn<bool>("exact");   // every line of the monitor is known in advance
    const QStringList echoMute = {QStringLiteral("--echo"), QStringLiteral("--mute")};
    const QStringList echo = {QStringLiteral("--echo")};
    const QStringList noise = {QStringLiteral("--mute"), QStringLiteral("--noise"), QStringLiteral("--noise-gap"),
                               QStringLiteral("200")};
    QTest::newRow("9600") << QStringList() << QStringList() << 9600 << true;
    QTest::newRow("115200") << QStringList() << QStringList() << 115200 << true;
    QTest::newRow("echoing adapters") << echoMute << echo << 19200 << true;
    QTest::newRow("noisy line") << noise << echo << 19200 << false;
    QTest::newRow("echo and noise") << (echoMute + noise.mid(1)) << echo << 19200 << false;
}

void TestSearchE2E::findsModule() {
    QFETCH(QStringList, com2);
    QFETCH(QStringList, com3);
    QFETCH(int, moduleRate);
    QFETCH(bool, exact);
    const bool echoed = com3.contains(QStringLiteral("--echo"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TestPty silent;   // nobody answers on it
    SimProcess line(SimProcess::Log::Forward);
    QString com2Device;
    if (com2.isEmpty()) {
        com2Device = silent.device();
    } else {
        com2Device = dir.filePath(QStringLiteral("com2"));
        QVERIFY(
            line.start(QStringList{QStringLiteral("--link"), com2Device, QStringLiteral("--quiet")} + com2, kStartMs));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(com2Device), kStartMs);
    }
    QVERIFY(!com2Device.isEmpty());
    const QString link = dir.filePath(QStringLiteral("com3"));
    SimProcess sim(SimProcess::Log::Forward);
    QVERIFY(sim.start(QStringList{QStringLiteral("--link"), link, QStringLiteral("--baud"), QString::number(moduleRate),
                                  QStringLiteral("--quiet")} +
                          com3,
                      kStartMs));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(link), kStartMs);
    const QString missing = dir.filePath(QStringLiteral("no-such-tty"));
    qputenv("TQ38_PORTS", (missing + u(":") + com2Device + u(":") + link).toLocal8Bit());

    RealWindow r(dir.filePath(QStringLiteral("tq38tool.conf")));
    auto& w = r.w;
    auto* comboPort = r.combo("ComboPort");
    auto* combt = r.combo("Combt");
    auto* command1 = r.button("Command1");
    QVERIFY(comboPort && combt && command1);
    QCOMPARE(comboPort->findText(QStringLiteral("COM1")), -1);
    QVERIFY(comboPort->findText(QStringLiteral("COM2")) >= 0);
    QVERIFY(comboPort->findText(QStringLiteral("COM3")) >= 0);
    r.select(QStringLiteral("COM2"), 300);

    QElapsedTimer wall;
    wall.start();
    command1->click();
    QVERIFY(!command1->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(r.monitor().contains(u("检测完成!")), kSearchMs);
    qInfo("search found the module at %d bit/s in %lld ms", moduleRate, static_cast<long long>(wall.elapsed()));
    silent.drain();

    QCOMPARE(comboPort->currentText(), QStringLiteral("COM3"));
    QCOMPARE(combt->currentText(), QString::number(moduleRate));
    QVERIFY(command1->isEnabled());
    QVERIFY(!r.search().detector());
    QVERIFY(!r.oComm()->PortOpen());
    QVERIFY(r.sink.texts.isEmpty());

    const QStringList lines = r.monitor().split(QStringLiteral("\r\n"));
    const ByteArray probe = requestFrame(CommandSet::Command::Probe);
    int recv = 0;
    checkProbes(lines, probe, com2.contains(QStringLiteral("--echo")), moduleRate, echoed, exact, recv);
    if (QTest::currentTestFailed()) return;
    checkAnswer(lines, recv, probe, moduleRate, echoed);
    if (QTest::currentTestFailed()) return;
    if (!echoed) QCOMPARE(r.monitor().count(u("通讯正常")), 1);

    QVERIFY(w->close());
    w.reset();
    qunsetenv("TQ38_PORTS");
}

QTEST_MAIN(TestSearchE2E)
#include "test_search_e2e.moc"
