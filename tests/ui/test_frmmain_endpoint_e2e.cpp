// The main window in real time through a serial device server (tq38sim
// --tcp) and a Modbus TCP gateway (tq38sim --modbus-tcp) to a module at
// station 5: the stored endpoint selected at start, one command of each
// group, following the module to a new station, live reading; and endpoints
// that cannot be reached, each said once while the window goes on running;
// live reading that rides out the simulator killed and started again.
#include "LiveReader.h"
#include "PollRound.h"
#include "PymodbusServer.h"
#include "RealWindow.h"
#include "Reconnector.h"
#include "SimProcess.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
constexpr int kWaitMs = 10000;
QString u8(const char* s) { return QString::fromUtf8(s); }
}   // namespace

class TestFrmMainEndpointE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void throughEndpoint_data();
    void throughEndpoint();
    void gatewayException();
    void pymodbusServer();
    void unreachable_data();
    void unreachable();
    void ridesOutRestart_data();
    void ridesOutRestart();

private:
    QString settingsWith(const QString& endpoint, int station, int netTimeoutMs = 3000);
    QTemporaryDir m_dir;
    int m_files = 0;
};

void TestFrmMainEndpointE2E::initTestCase() {
    if (qEnvironmentVariableIsEmpty("TQ38_BIN_DIR") || !SimProcess::isBuilt()) QSKIP("tq38sim is not built");
    QVERIFY(m_dir.isValid());
    qputenv("TQ38_PORTS", m_dir.filePath(QStringLiteral("none")).toLocal8Bit());   // no COM port
}

QString TestFrmMainEndpointE2E::settingsWith(const QString& endpoint, int station, int netTimeoutMs) {
    const QString file = m_dir.filePath(QStringLiteral("tq38tool%1.conf").arg(++m_files));
    QSettings s(file, QSettings::IniFormat);
    s.setValue(QStringLiteral("Config/Endpoint"), endpoint);
    s.setValue(QStringLiteral("Config/Station"), QString::number(station));
    s.setValue(QStringLiteral("Config/NetTimeout"), QString::number(netTimeoutMs));
    return file;
}

void TestFrmMainEndpointE2E::throughEndpoint_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("device server") << QStringLiteral("--tcp");
    QTest::newRow("gateway") << QStringLiteral("--modbus-tcp");
}

void TestFrmMainEndpointE2E::throughEndpoint() {
    QFETCH(QString, kind);
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", kind, "0", "--no-pty", "--address", "5", "--inputs", "5"}));
    const QString url = sim.device();
    const QString file = settingsWith(url, 5);
    RealWindow r(file);
    auto* ports = r.get<QComboBox>("ComboPort");
    QCOMPARE(ports->currentText(), url);   // the stored endpoint, selected
    QVERIFY(!r.get<QComboBox>("Combt")->isEnabled());
    QVERIFY(!r.button("Command1")->isEnabled());   // the search is for COM ports
    r.button("cmdOpenPort")->click();
    QTRY_VERIFY_WITH_TIMEOUT(r.portOpen(), kWaitMs);
    QVERIFY2(r.monitor().contains(u8("已连接 ") + url + u8(", 站号 5")), qPrintable(r.monitor()));

    // A relay, read back; the inputs; the station address.
    r.button("Command15")->click();
    QTRY_COMPARE_WITH_TIMEOUT(r.received(), 1, kWaitMs);
    r.button("Command30")->click();
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY3"), 255, kWaitMs);
    r.button("Command12")->click();
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("IN1"), 255, kWaitMs);
    QCOMPARE(r.ind("IN2"), 0);
    auto* addr = r.get<QLineEdit>("fhGPRSaddr");
    r.button("Command20")->click();
    QTRY_COMPARE_WITH_TIMEOUT(addr->text(), QStringLiteral("5"), kWaitMs);

    // The address set: the window follows the module to station 9.
    addr->setText(QStringLiteral("9"));
    r.button("Command21")->click();
    QTRY_VERIFY_WITH_TIMEOUT(r.monitor().contains(u8("模块的站地址已改为 9")), kWaitMs);
    r.button("Command20")->click();
    QCOMPARE(addr->text(), QStringLiteral(" "));
    QTRY_COMPARE_WITH_TIMEOUT(addr->text(), QStringLiteral("9"), kWaitMs);

    // Live reading goes round without a failed round.
    auto* live = r.w->findChild<QAction*>(QStringLiteral("actionLive"));
    QVERIFY(live && live->isEnabled());
    live->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(r.live().round().rounds() >= 5, kWaitMs);
    QCOMPARE(r.live().round().soundRounds(), r.live().round().rounds());
    live->trigger();

    r.button("cmdClosePort")->click();
    QVERIFY(!r.portOpen());
    QVERIFY(r.w->close());
    QSettings s(file, QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("Config/Endpoint")).toString(), url);
    QCOMPARE(s.value(QStringLiteral("Config/RecentEndpoint1")).toString(), url);
}

// A station without a module behind the gateway: its exception 0B, named.
void TestFrmMainEndpointE2E::gatewayException() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--modbus-tcp", "0", "--no-pty", "--address", "5"}));
    RealWindow r(settingsWith(sim.device(), 7));
    r.button("cmdOpenPort")->click();
    QTRY_VERIFY_WITH_TIMEOUT(r.portOpen(), kWaitMs);
    r.button("Command28")->click();
    QTRY_VERIFY_WITH_TIMEOUT(r.monitor().contains(u8("异常码 0B (网关目标设备响应失败)")), kWaitMs);
    QCOMPARE(r.ind("RY1"), 0x404040);
    QVERIFY(r.w->close());
}

// A Modbus TCP server that is not ours, holding a module at unit 5: each group's command.
void TestFrmMainEndpointE2E::pymodbusServer() {
    if (!PymodbusServer::available()) QSKIP("python3-pymodbus is not installed (scripts/setup.sh installs it)");
    PymodbusServer server;
    QVERIFY(server.start({"--unit", "5", "--inputs", "5"}));
    RealWindow r(settingsWith(server.url(), 5));
    r.button("cmdOpenPort")->click();
    QTRY_VERIFY_WITH_TIMEOUT(r.portOpen(), kWaitMs);
    r.button("Command12")->click();
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("IN3"), 255, kWaitMs);
    QCOMPARE(r.ind("IN2"), 0);
    r.button("Command15")->click();
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY3"), 255, kWaitMs);   // the write confirmed
    r.button("Command16")->click();
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY3"), 0, kWaitMs);
    r.button("Command30")->click();
    QTRY_COMPARE_WITH_TIMEOUT(r.received(), 4, kWaitMs);
    QCOMPARE(r.ind("RY3"), 0);
    auto* addr = r.get<QLineEdit>("fhGPRSaddr");
    r.button("Command20")->click();
    QTRY_COMPARE_WITH_TIMEOUT(addr->text(), QStringLiteral("5"), kWaitMs);
    QVERIFY(r.w->close());
}

void TestFrmMainEndpointE2E::unreachable_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("says");
    // Port 1 of this machine: nothing listens there.
    QTest::newRow("refused") << QStringLiteral("tcp://127.0.0.1:1") << QStringLiteral("Connection refused");
    QTest::newRow("refused, gateway") << QStringLiteral("modbus-tcp://127.0.0.1:1") << u8("网关的地址和端口");
    QTest::newRow("unknown host") << QStringLiteral("tcp://no-such-host.invalid:4001")
                                  << QStringLiteral("unknown host");
    // By hand: an address that never answers (a connect to it times out),
    // e.g. in a network namespace whose only route leads nowhere.
    const QString silent = qEnvironmentVariable("TQ38_UNREACHABLE_ADDR");
    if (!silent.isEmpty()) {
        QTest::newRow("unreachable") << QStringLiteral("tcp://%1:4001").arg(silent) << QStringLiteral("500 ms");
        QTest::newRow("unreachable, gateway") << QStringLiteral("modbus-tcp://%1:502").arg(silent) << QStringLiteral("500 ms");
    }
}

// Each gives one line saying why, the port stays closed and can be tried
// again; the event loop runs meanwhile (the longest gap between its turns is
// printed, with the time from the press to the line, looked for at each turn).
// TQ38_UNREACHABLE_ADDR names an address that never answers, for two rows more.
void TestFrmMainEndpointE2E::unreachable() {
    QFETCH(QString, url);
    QFETCH(QString, says);
    RealWindow r(settingsWith(url, 0, 500));
    QCOMPARE(r.get<QComboBox>("ComboPort")->currentText(), url);
    QElapsedTimer clock;
    qint64 last = 0, longest = 0, saidAt = -1;
    QTimer turns;
    turns.setInterval(1);
    connect(&turns, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (saidAt < 0 && r.monitor().contains(u8("无法连接"))) saidAt = now;
    });
    clock.start();
    turns.start();
    r.button("cmdOpenPort")->click();
    QVERIFY(!r.button("cmdOpenPort")->isEnabled());   // while it connects
    QTRY_VERIFY_WITH_TIMEOUT(r.monitor().contains(u8("无法连接")), kWaitMs);
    QTRY_VERIFY(saidAt >= 0);
    const qint64 took = saidAt;
    turns.stop();
    qInfo("%s: the line after %lld ms (network timeout 500 ms); longest event-loop gap %lld ms", qPrintable(url), took,
          longest);
    QVERIFY2(r.monitor().contains(says), qPrintable(r.monitor()));
    QCOMPARE(r.monitor().count(u8("无法连接")), 1);
    QVERIFY(!r.portOpen());
    QVERIFY(r.button("cmdOpenPort")->isEnabled());
    QVERIFY(r.w->close());
}

void TestFrmMainEndpointE2E::ridesOutRestart_data() { throughEndpoint_data(); }

// Live reading at station 5 while the simulator is killed and started again
// on the same TCP port with other relays: the window says the connection
// went, connects again by itself once it is back and resumes; no lamp shows
// a state meanwhile (sampled every few ms); the endpoint stays chosen.
void TestFrmMainEndpointE2E::ridesOutRestart() {
    QFETCH(QString, kind);
    auto sim = std::make_unique<SimProcess>();
    QVERIFY(sim->start({"--quiet", kind, "0", "--no-pty", "--address", "5", "--relays", "1"}));
    const QString url = sim->device();
    const QString tcpPort = url.section(QLatin1Char(':'), -1);
    const QString file = settingsWith(url, 5);
    RealWindow r(file);
    r.button("cmdOpenPort")->click();
    QTRY_VERIFY_WITH_TIMEOUT(r.portOpen(), kWaitMs);
    auto* live = r.w->findChild<QAction*>(QStringLiteral("actionLive"));
    live->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY1"), 255, kWaitMs);
    auto* reconnector = r.w->findChild<Reconnector*>(QStringLiteral("reconnector"));
    QVERIFY(reconnector);
    StaleLampSampler sampler(r);
    sim->process().kill();
    QVERIFY(sim->process().waitForFinished(kWaitMs));
    sim.reset();
    QTRY_VERIFY_WITH_TIMEOUT(reconnector->retrying(), kWaitMs);
    QVERIFY2(r.monitor().contains(url + u8(" 已关闭, 每秒重新打开")), qPrintable(r.monitor()));
    QVERIFY(r.portOpen());   // 关闭 stops the retrying
    QVERIFY(live->isChecked());
    // Refused at least once before it is back.
    QTRY_VERIFY_WITH_TIMEOUT(reconnector->attempts() >= 1 && !reconnector->attemptInFlight(), kWaitMs);
    sim = std::make_unique<SimProcess>();
    QVERIFY(sim->start({"--quiet", kind, tcpPort, "--no-pty", "--address", "5", "--relays", "2"}));
    QCOMPARE(sim->device(), url);
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY2"), 255, kWaitMs);
    QCOMPARE(r.ind("RY1"), 0);
    QVERIFY(r.live().running());
    QVERIFY(!reconnector->retrying());
    QVERIFY2(r.monitor().contains(url + u8(" 已重新打开 (离线 ")), qPrintable(r.monitor()));
    QVERIFY2(sampler.stale.isEmpty(), qPrintable(sampler.stale.join(QLatin1Char(' '))));
    QCOMPARE(r.get<QComboBox>("ComboPort")->currentText(), url);
    live->trigger();
    QVERIFY(r.w->close());
    QSettings s(file, QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("Config/Endpoint")).toString(), url);
}

QTEST_MAIN(TestFrmMainEndpointE2E)
#include "test_frmmain_endpoint_e2e.moc"
