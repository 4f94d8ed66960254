// The main window in real time against the simulated module on a pseudo-terminal,
// directly and behind an echoing RS-485 adapter.
#include "CommandSet.h"
#include "FrameCodec.h"
#include "PortLayer.h"
#include "RealWindow.h"
#include "Reconnector.h"
#include "SimProcess.h"
#include "TestUtil.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

constexpr int kWaitMs = 10000;

// Rows for the line between the window and the module.
void lineRows() {
    QTest::addColumn<QStringList>("line");
    QTest::newRow("direct") << QStringList();
    // Every request comes back ahead of the module's answer.
    QTest::newRow("echoing adapter") << QStringList{QStringLiteral("--echo")};
}

}   // namespace

class TestFrmMainE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void talkToModule_data();
    void talkToModule();
    void exceptionReply_data();
    void exceptionReply();
    void lateModule();
    void liveReading();
    void liveReadingThroughBadReplies();
    void liveReadingQuickPresses_data();
    void liveReadingQuickPresses();
    void liveReadingRidesOutRestart();
    void deviceGoneWhileAwaited_data();
    void deviceGoneWhileAwaited();

private:
    // Starts the simulated module as COM1 with these options.
    void startModule(const QStringList& options);

    QTemporaryDir m_dir;
    std::unique_ptr<SimProcess> m_sim;
    QString m_link;
};

void TestFrmMainE2E::initTestCase() {
    if (qEnvironmentVariableIsEmpty("TQ38_BIN_DIR") || !SimProcess::isBuilt()) QSKIP("tq38sim is not built");
    QVERIFY(m_dir.isValid());
    m_link = m_dir.filePath(QStringLiteral("com1"));
    qputenv("TQ38_PORTS", m_link.toLocal8Bit());
}

void TestFrmMainE2E::startModule(const QStringList& options) {
    m_sim = std::make_unique<SimProcess>(SimProcess::Log::Forward);
    QVERIFY(m_sim->start(QStringList{QStringLiteral("--link"), m_link, QStringLiteral("--quiet")} + options, kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_link), kWaitMs);
}

void TestFrmMainE2E::cleanup() {
    if (m_sim) m_sim->stop();
    m_sim.reset();
    QFile::remove(m_link);   // a killed simulator leaves its link behind
}

void TestFrmMainE2E::talkToModule_data() { lineRows(); }

void TestFrmMainE2E::talkToModule() {
    QFETCH(QStringList, line);
    startModule(QStringList{QStringLiteral("--inputs"), QStringLiteral("5")} + line);
    if (QTest::currentTestFailed()) return;
    RealWindow r(m_dir.filePath(QStringLiteral("tq38tool.conf")));
    auto& w = r.w;
    auto& sink = r.sink;
    const MainWindowEnv& env = r.env;
    QVERIFY(sink.texts.isEmpty());
    auto* port = r.get<QComboBox>("ComboPort");
    auto* combt = r.get<QComboBox>("Combt");
    auto* bt = r.get<QComboBox>("bt");
    auto* addr = r.get<QLineEdit>("fhGPRSaddr");
    auto button = [&](const char* n) { return r.button(n); };
    auto ind = [&](const char* n) { return r.ind(n); };
    auto received = [&] { return r.received(); };
    QVERIFY(port->findText(QStringLiteral("COM1")) >= 0);
    // Open COM1 at 9600.
    QVERIFY(r.open(QStringLiteral("COM1"), 9600));

    // Relay 3 on (the echo is logged), then read it back.
    button("Command15")->click();
    QTRY_COMPARE_WITH_TIMEOUT(received(), 1, kWaitMs);
    button("Command30")->click();
    QTRY_COMPARE_WITH_TIMEOUT(received(), 2, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ind("RY3"), 255, kWaitMs);
    QCOMPARE(ind("RY1"), 0x404040);

    // All inputs: the module holds 0101.
    int n = received();
    button("Command12")->click();
    QTRY_COMPARE_WITH_TIMEOUT(received(), n + 1, kWaitMs);
    QCOMPARE(ind("IN1"), 255);
    QCOMPARE(ind("IN2"), 0);
    QCOMPARE(ind("IN3"), 255);
    QCOMPARE(ind("IN4"), 0);

    // Station address (the simulator's default is 1).
    addr->setText(QStringLiteral("77"));
    n = received();
    button("Command20")->click();
    QCOMPARE(addr->text(), QStringLiteral(" "));
    QTRY_COMPARE_WITH_TIMEOUT(received(), n + 1, kWaitMs);
    QCOMPARE(addr->text(), QStringLiteral("1"));

    // Device baud: write 19200; the module answers at the old rate, then moves.
    bt->setCurrentIndex(6);
    n = received();
    button("Command6")->click();
    QTRY_COMPARE_WITH_TIMEOUT(received(), n + 1, kWaitMs);
    button("cmdClosePort")->click();
    QVERIFY(!r.portOpen());
    combt->setCurrentIndex(combt->findText(QStringLiteral("19200")));
    button("cmdOpenPort")->click();
    QVERIFY(r.portOpen());
    bt->setCurrentIndex(0);
    n = received();
    button("Command7")->click();
    QTRY_COMPARE_WITH_TIMEOUT(received(), n + 1, kWaitMs);
    QCOMPARE(bt->currentText(), QStringLiteral("19200"));
    // Put the module back at 9600 for whoever comes next.
    bt->setCurrentIndex(5);
    n = received();
    button("Command6")->click();
    QTRY_COMPARE_WITH_TIMEOUT(received(), n + 1, kWaitMs);
    QVERIFY(sink.texts.isEmpty());

    // Closing the window with the port open closes the port; the settings were saved.
    QVERIFY(w->close());
    QVERIFY(!r.oComm());
    std::unique_ptr<PortLayer> probe = createSystemPortLayer();
    QCOMPARE(probe->sio_open(1), 0);   // free again
    probe->sio_close(1);
    QSettings s(env.settingsFile, QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("Config/ComPort")).toString(), QString::number(port->currentIndex()));
    QCOMPARE(s.value(QStringLiteral("Config/Baudrate")).toString(), QStringLiteral("6"));
    w.reset();
}

void TestFrmMainE2E::exceptionReply_data() { lineRows(); }

// A module that answers the read of relay 1 (register 0x3C) with exception 02:
// the monitor names it, and the indicator keeps its colour.
void TestFrmMainE2E::exceptionReply() {
    QFETCH(QStringList, line);
    startModule(QStringList{QStringLiteral("--relays"), QStringLiteral("2"), QStringLiteral("--fail-register"),
                            QStringLiteral("0x3C"), QStringLiteral("--fail-code"), QStringLiteral("2")} +
                line);
    if (QTest::currentTestFailed()) return;
    RealWindow r(m_dir.filePath(QStringLiteral("tq38tool.conf")));
    QVERIFY(r.open(QStringLiteral("COM1"), 9600));

    // Relay 2 reads back as on; relay 1 answers with the exception.
    r.button("Command29")->click();
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY2"), 255, kWaitMs);
    const int n = r.received();
    r.button("Command28")->click();
    QTRY_COMPARE_WITH_TIMEOUT(r.received(), n + 1, kWaitMs);
    const QStringList lines = r.monitor().split(QStringLiteral("\r\n"));
    const int at = lines.lastIndexOf(u("接收: "));
    ByteArray expected = line.isEmpty() ? ByteArray{} : requestFrame(CommandSet::Command::ReadRelay1);
    const ByteArray exception = frameOf("00 83 02");
    expected.insert(expected.end(), exception.begin(), exception.end());
    QCOMPARE(lines.value(at + 1), hexOf(expected));
    QCOMPARE(lines.value(at + 2), u("异常应答: 功能码 03, 异常码 02 (非法数据地址)"));
    QCOMPARE(r.ind("RY1"), 0x404040);
    QCOMPARE(r.ind("RY2"), 255);
    QVERIFY(r.sink.texts.isEmpty());
    QVERIFY(r.w->close());
}

// A module that answers 400 ms late: two reads clicked at once go out one
// after the other, each answer credited to its own request.
void TestFrmMainE2E::lateModule() {
    startModule(
        QStringList{QStringLiteral("--relays"), QStringLiteral("1"), QStringLiteral("--late"), QStringLiteral("400")});
    if (QTest::currentTestFailed()) return;
    RealWindow r(m_dir.filePath(QStringLiteral("tq38tool.conf")));
    QVERIFY(r.open(QStringLiteral("COM1"), 9600));
    r.button("Command28")->click();
    r.button("Command29")->click();
    QCOMPARE(r.requests().queuedRequests(), size_t(1));
    QTRY_COMPARE_WITH_TIMEOUT(r.received(), 2, kWaitMs);
    QCOMPARE(r.ind("RY1"), 255);
    QCOMPARE(r.ind("RY2"), 0);
    QVERIFY(r.sink.texts.isEmpty());
    QVERIFY(r.w->close());
}

// 实时读取 against a module whose input is flipped: F5 starts it, the
// indicators follow, a press of 打开1 goes out between polls and lights RY1,
// F5 stops it and nothing more is sent.
void TestFrmMainE2E::liveReading() {
    startModule({});
    if (QTest::currentTestFailed()) return;
    RealWindow r(m_dir.filePath(QStringLiteral("tq38tool.conf")));
    QVERIFY(r.open(QStringLiteral("COM1"), 9600));
    auto* live = r.w->findChild<QAction*>(QStringLiteral("actionLive"));
    QVERIFY(live && live->isEnabled());
    live->trigger();
    QVERIFY(r.live().running());
    QVERIFY(live->isChecked());
    for (int flip = 0; flip < 3; ++flip) {
        m_sim->command("in 2 1\n");
        QTRY_COMPARE_WITH_TIMEOUT(r.ind("IN2"), 255, 2000);
        m_sim->command("in 2 0\n");
        QTRY_COMPARE_WITH_TIMEOUT(r.ind("IN2"), 0, 2000);
    }
    QCOMPARE(r.ind("RY1"), 0);
    r.button("Command3")->click();
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY1"), 255, 2000);
    const ByteArray relay1On = FrameCodec::GetFrameForHexString(CommandSet::Entry(CommandSet::Command::Relay1On).requestText);
    QVERIFY(r.monitor().contains(u("发送: \r\n") + QString::fromStdString(FrameCodec::GetHEXString(relay1On))));
    QTRY_VERIFY_WITH_TIMEOUT(r.monitor().contains(u("继电器1: 开")), 2000);
    QVERIFY(r.monitor().contains(u("输入2: 开")));
    QVERIFY(!r.monitor().contains(u("00 03 00 00 00 01")));   // polls are not logged frame by frame

    QSignalSpy sent(r.oComm(), &cComm::OnSend);
    live->trigger();
    QVERIFY(!r.live().running());
    QVERIFY(!live->isChecked());
    QTest::qWait(1000);
    QCOMPARE(sent.count(), 0);
    QVERIFY(r.monitor().contains(u("实时读取停止")));
    QVERIFY(r.sink.texts.isEmpty());
    QVERIFY(r.w->close());
}

namespace {

// The counts of live reading's stop line: rounds and failed rounds; -1 when none.
std::pair<int, int> stopCounts(const QString& monitor) {
    static const QRegularExpression counts(u("实时读取停止.*轮次 (\\d+), 失败 (\\d+)\\)"));
    const QRegularExpressionMatch m = counts.match(monitor);
    return m.hasMatch() ? std::pair<int, int>{m.captured(1).toInt(), m.captured(2).toInt()} : std::pair<int, int>{-1, -1};
}

}   // namespace

// Against a line with corrupted answers and noise, live reading goes on:
// its failed rounds are counted, and it stops only when told.
void TestFrmMainE2E::liveReadingThroughBadReplies() {
    startModule({QStringLiteral("--corrupt"), QStringLiteral("1"), QStringLiteral("--noise"), QStringLiteral("--seed"),
                 QStringLiteral("3")});
    if (QTest::currentTestFailed()) return;
    RealWindow r(m_dir.filePath(QStringLiteral("tq38tool.conf")));
    QVERIFY(r.open(QStringLiteral("COM1"), 9600));
    auto* live = r.w->findChild<QAction*>(QStringLiteral("actionLive"));
    live->trigger();
    QVERIFY(live->isChecked());
    m_sim->command("in 3 1\n");
    QTest::qWait(4000);
    QVERIFY(live->isChecked());
    QVERIFY(!r.monitor().contains(u("实时读取停止")));
    QVERIFY(!r.monitor().contains(u("无应答")));
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("IN3"), 255, 2000);
    live->trigger();
    const auto [rounds, failed] = stopCounts(r.monitor());
    qInfo("live reading through --corrupt 1 --noise for 4 s: %d rounds, %d failed", rounds, failed);
    QVERIFY2(rounds >= 10, qPrintable(QString::number(rounds)));
    QVERIFY(failed >= 0 && failed < rounds);
    QVERIFY(r.sink.texts.isEmpty());
    QVERIFY(r.w->close());
}

// Quick presses during live reading: each write goes out and is confirmed,
// reading goes on, and the lamps end as the module is, which the read
// buttons confirm once reading has stopped.
void TestFrmMainE2E::liveReadingQuickPresses_data() { lineRows(); }

void TestFrmMainE2E::liveReadingQuickPresses() {
    QFETCH(QStringList, line);
    startModule(line);
    if (QTest::currentTestFailed()) return;
    RealWindow r(m_dir.filePath(QStringLiteral("tq38tool.conf")));
    QVERIFY(r.open(QStringLiteral("COM1"), 9600));
    auto* live = r.w->findChild<QAction*>(QStringLiteral("actionLive"));
    live->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY1"), 0, 2000);
    r.button("Command3")->click();   // 打开1
    QTest::qWait(200);
    r.button("Command2")->click();   // 关闭1
    QTest::qWait(200);
    QCOMPARE(r.ind("RY1"), 0);
    r.button("Command19")->click();   // 开所有
    r.button("Command22")->click();   // 关所有
    r.button("Command19")->click();   // 开所有
    const char* relays[] = {"RY1", "RY2", "RY3", "RY4", "RY5", "RY6"};
    for (const char* ry : relays) QTRY_COMPARE_WITH_TIMEOUT(r.ind(ry), 255, 1000);
    QTest::qWait(500);
    QVERIFY(live->isChecked());
    QVERIFY(!r.monitor().contains(u("无应答")));
    live->trigger();
    // What the module holds, read back button by button.
    const char* reads[] = {"Command28", "Command29", "Command30", "Command31", "Command32", "Command33"};
    for (int n = 0; n < 6; ++n) {
        const int before = r.received();
        r.button(reads[n])->click();
        QTRY_COMPARE_WITH_TIMEOUT(r.received(), before + 1, kWaitMs);
        QCOMPARE(r.ind(relays[n]), 255);
    }
    QVERIFY(r.sink.texts.isEmpty());
    QVERIFY(r.w->close());
}

// The module's simulator killed while live reading runs and started again on
// the same link with other relays: the window says the device went, re-opens
// the port once it is back and resumes; no lamp shows a state meanwhile.
void TestFrmMainE2E::liveReadingRidesOutRestart() {
    startModule({QStringLiteral("--relays"), QStringLiteral("1")});
    if (QTest::currentTestFailed()) return;
    RealWindow r(m_dir.filePath(QStringLiteral("tq38tool.conf")));
    QVERIFY(r.open(QStringLiteral("COM1"), 9600));
    auto* live = r.w->findChild<QAction*>(QStringLiteral("actionLive"));
    live->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY1"), 255, 2000);
    auto* reconnector = r.w->findChild<Reconnector*>(QStringLiteral("reconnector"));
    QVERIFY(reconnector);
    // While the device is away every lamp is unread, sampled every few ms.
    StaleLampSampler sampler(r);
    m_sim->process().kill();
    QVERIFY(m_sim->process().waitForFinished(kWaitMs));
    // A killed simulator leaves its link behind, to a pseudo-terminal number
    // that another program may be given next: the link goes with it.
    QFile::remove(m_link);
    QTRY_VERIFY_WITH_TIMEOUT(r.monitor().contains(u("设备已断开")), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(reconnector->retrying(), 2000);
    QCOMPARE(r.ind("RY1"), 0x404040);
    startModule({QStringLiteral("--relays"), QStringLiteral("2")});
    if (QTest::currentTestFailed()) return;
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY2"), 255, 5000);
    QCOMPARE(r.ind("RY1"), 0);
    QVERIFY(r.live().running());
    QVERIFY(live->isChecked());
    QVERIFY2(r.monitor().contains(u("已重新打开 (离线 ")), qPrintable(r.monitor()));
    QVERIFY2(sampler.stale.isEmpty(), qPrintable(sampler.stale.join(QLatin1Char(' '))));
    QVERIFY(r.sink.texts.isEmpty());
    QVERIFY(r.w->close());
}

// The module's device vanishes while an answer is awaited (the simulator is
// killed before its slow answer): the window says at once that the device is
// gone, with live reading off and on, and never blames a silent module.
void TestFrmMainE2E::deviceGoneWhileAwaited_data() {
    QTest::addColumn<bool>("live");
    QTest::newRow("live reading off") << false;
    QTest::newRow("live reading on") << true;
}

void TestFrmMainE2E::deviceGoneWhileAwaited() {
    QFETCH(bool, live);
    startModule({QStringLiteral("--reply-delay"), QStringLiteral("1500")});
    if (QTest::currentTestFailed()) return;
    RealWindow r(m_dir.filePath(QStringLiteral("tq38tool.conf")));
    QVERIFY(r.open(QStringLiteral("COM1"), 9600));
    if (live) {
        auto* action = r.w->findChild<QAction*>(QStringLiteral("actionLive"));
        action->trigger();
        QVERIFY(r.live().running());
    }
    r.button("Command28")->click();   // 读取1
    QTRY_VERIFY_WITH_TIMEOUT(r.requests().awaitingAnswer(), kWaitMs);
    const qint64 pid = m_sim->process().processId();
    QVERIFY(pid > 0);
    QElapsedTimer sinceKill;
    QString before;   // the monitor when the device went
    QTimer::singleShot(800, [&] {
        before = r.monitor();
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        sinceKill.start();
    });
    QTRY_VERIFY_WITH_TIMEOUT(r.monitor().contains(u("设备已断开")), kWaitMs);
    qInfo("设备已断开 shown %lld ms after the kill", static_cast<long long>(sinceKill.elapsed()));
    QVERIFY2(sinceKill.elapsed() < 500, "the hang-up was not seen at once");
    QVERIFY(!before.isEmpty() && r.monitor().startsWith(before));
    // (A poll that the slow module left unanswered before may have been noted as silence: it was.)
    const QString after = r.monitor().mid(before.size());
    QVERIFY2(!after.contains(u("无应答")), qPrintable(after));
    QCOMPARE(int(after.count(u("设备已断开"))), 1);
    QVERIFY(!r.live().running());
    QVERIFY(r.sink.texts.isEmpty());
    QVERIFY(r.w->close());
}

QTEST_MAIN(TestFrmMainE2E)
#include "test_frmmain_e2e.moc"
