// The automatic search through the main window, in real time: COM1 names a
// device that does not exist, COM2 a pseudo-terminal that never answers, COM3
// the simulated module on its own pseudo-terminal.
#include "FrameCodec.h"
#include "MessageSink.h"
#include "RecordingSink.h"
#include "PortLayer.h"
#include "Pty.h"
#include "SimProcess.h"
#include "Timer.h"
#include "frmMain.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

constexpr int kStartMs = 10000;
constexpr int kSearchMs = 90000;

const QList<int> kRates = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};

} // namespace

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
    QTest::addColumn<int>("moduleRate");
    QTest::newRow("9600") << 9600;
    QTest::newRow("115200") << 115200;
}

void TestSearchE2E::findsModule() {
    QFETCH(int, moduleRate);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TestPty silent;   // nobody answers on it
    QVERIFY(!silent.device().isEmpty());
    const QString link = dir.filePath(QStringLiteral("com3"));
    SimProcess sim(SimProcess::Log::Forward);
    QVERIFY(sim.start({QStringLiteral("--link"), link, QStringLiteral("--baud"), QString::number(moduleRate),
                       QStringLiteral("--quiet")},
                      kStartMs));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(link), kStartMs);
    const QString missing = dir.filePath(QStringLiteral("no-such-tty"));
    qputenv("TQ38_PORTS", (missing + u(":") + silent.device() + u(":") + link).toLocal8Bit());

    std::unique_ptr<PortLayer> io = createSystemPortLayer();
    RecordingSink sink;
    MainWindowEnv env = systemMainWindowEnv();
    env.io = io.get();
    env.messages = &sink;
    env.settingsFile = dir.filePath(QStringLiteral("tq38tool.conf"));

    auto w = std::make_unique<frmMain>(env);
    w->Show();
    auto* comboPort = w->findChild<QComboBox*>(QStringLiteral("ComboPort"));
    auto* combt = w->findChild<QComboBox*>(QStringLiteral("Combt"));
    auto* command1 = w->findChild<QPushButton*>(QStringLiteral("Command1"));
    QVERIFY(comboPort && combt && command1);
    QCOMPARE(comboPort->findText(QStringLiteral("COM1")), -1);
    QVERIFY(comboPort->findText(QStringLiteral("COM2")) >= 0);
    QVERIFY(comboPort->findText(QStringLiteral("COM3")) >= 0);
    comboPort->setCurrentIndex(comboPort->findText(QStringLiteral("COM2")));
    combt->setCurrentIndex(combt->findText(QStringLiteral("300")));

    QElapsedTimer wall;
    wall.start();
    command1->click();
    QVERIFY(!command1->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w->monitorText().contains(u("检测完成!")), kSearchMs);
    qInfo("search found the module at %d bit/s in %lld ms", moduleRate, static_cast<long long>(wall.elapsed()));
    silent.drain();

    QCOMPARE(comboPort->currentText(), QStringLiteral("COM3"));
    QCOMPARE(combt->currentText(), QString::number(moduleRate));
    QVERIFY(command1->isEnabled());
    QVERIFY(!w->oAC());
    QVERIFY(!w->oComm()->PortOpen());
    QVERIFY(sink.texts.isEmpty());

    // The monitor: COM1 once at 300; COM2 at every rate, none answered; COM3
    // up to the module's rate, answered there only; then the end.
    const QStringList lines = w->monitorText().split(QStringLiteral("\r\n"));
    auto start = [](int p, int r) { return u("开始检测: COM-%1, 波特率 = %2").arg(p).arg(r); };
    auto end = [](int p, int r, bool ok) {
        return u("完成检测: COM-%1, 波特率 = %2, %3").arg(p).arg(r).arg(ok ? u("通讯正常") : u("通讯超时"));
    };
    QStringList expected;
    expected << start(1, 300) << end(1, 300, false);
    for (int r : kRates) expected << start(2, r) << end(2, r, false);
    for (int r : kRates) {
        expected << start(3, r);
        if (r == moduleRate) break;
        expected << end(3, r, false);
    }
    const int first = lines.indexOf(start(1, 300));
    QVERIFY(first >= 0);
    QCOMPARE(lines.mid(first, expected.size()), expected);
    const int recv = first + int(expected.size());
    QCOMPARE(lines.value(recv), u("收到: "));
    const QString hex = lines.value(recv + 1);
    QVERIFY(hex.startsWith(QStringLiteral("    ")));
    const ByteArray answer = FrameCodec::GetByteArrForHexString(hex.mid(4).toStdString());
    // The module's whole answer to the probe, and nothing else: read of five registers.
    QCOMPARE(int(answer.size()), 15);
    QCOMPARE(int(answer[1]), 0x03);
    QCOMPARE(int(answer[2]), 10);
    QVERIFY(FrameCodec::FrameCRCOk(answer));
    QCOMPARE(lines.value(recv + 2), end(3, moduleRate, true));
    QCOMPARE(lines.value(recv + 3), u("检测完成!"));
    QCOMPARE(w->monitorText().count(u("通讯正常")), 1);

    QVERIFY(w->close());
    w.reset();
    qunsetenv("TQ38_PORTS");
}

QTEST_MAIN(TestSearchE2E)
#include "test_search_e2e.moc"
