// Faults on the line as the operator's window meets them, in real time, on the
// system port layer: the test holds the far end of a pseudo-terminal (COM1)
// and plays the module, or runs the simulated module behind ports held by
// other programs.
#include "CommandSet.h"
#include "FrameCodec.h"
#include "PortLayer.h"
#include "Pty.h"
#include "RealWindow.h"
#include "SimProcess.h"
#include "TestUtil.h"
#include "frmMain.h"
#include "serial_unix.h"

#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <memory>
#include <random>

namespace {

constexpr int kWaitMs = 10000;

ByteArray relayReply(int state) { return frameOf(state ? "00 03 02 00 01" : "00 03 02 00 00"); }

// The window open on COM1 at 9600 bit/s, a pseudo-terminal whose far end the
// test holds.
class Rig {
public:
    bool setUp() {
        if (!dir.isValid()) return false;
        pty = std::make_unique<TestPty>();
        if (!pty->ok()) return false;
        link = dir.filePath(QStringLiteral("com1")).toStdString();
        if (::symlink(pty->slave.c_str(), link.c_str()) != 0) return false;
        qputenv("TQ38_PORTS", QByteArray::fromStdString(link));
        win = std::make_unique<RealWindow>(dir.filePath(QStringLiteral("tq38tool.conf")));
        w = win->w.get();
        return win->open(QStringLiteral("COM1"), 9600);
    }
    ~Rig() {
        win.reset();
        qunsetenv("TQ38_PORTS");
    }
    QPushButton* button(const char* n) const { return win->button(n); }
    int ind(const char* n) const { return win->ind(n); }
    int received() const { return win->received(); }
    const QStringList& boxes() const { return win->sink.texts; }
    RequestQueue& requests() const { return win->requests(); }
    cComm* oComm() const { return win->oComm(); }
    QString monitor() const { return win->monitor(); }
    // Clicks a read button and returns the request that reached the device.
    QByteArray request(const char* buttonName) {
        button(buttonName)->click();
        return pty->receive(8);
    }
    bool sendFromDevice(const ByteArray& b) { return pty->send(b); }

    QTemporaryDir dir;
    std::unique_ptr<TestPty> pty;
    std::string link;
    std::unique_ptr<RealWindow> win;
    frmMain* w = nullptr;
};

}   // namespace

class TestFaultsWindow : public QObject {
    Q_OBJECT
private slots:
    void deviceVanishesWhileOpen();
    void sendToVanishedDevice();
    void adapterPluggedInLater();
    void lineNoiseBetweenReplies();
    void floodThenReply();
    void splitReply_data();
    void splitReply();
    void searchSkipsHeldPorts();
    void searchSkipsForbiddenPort();

private:
    // The search over COM1 (a device this user may not open) and COM2 (the
    // module at 300 bit/s), as named by TQ38_PORTS.
    void searchPastForbiddenPort(const QString& settingsFile);
};

void TestFaultsWindow::deviceVanishesWhileOpen() {
    Rig r;
    QVERIFY(r.setUp());
    QCOMPARE(r.request("Command28"), qbytes(requestFrame(CommandSet::Command::ReadRelay1)));
    QVERIFY(r.sendFromDevice(relayReply(1)));
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY1"), 255, kWaitMs);

    // The adapter is pulled.
    r.pty->closeMaster();
    const CpuUse use = cpuWhileEventLoopRunsFor(5000);
    const double share = use.percentOfCore;
    qInfo("window, CPU after the device vanished: %.3f s over %lld ms = %.2f %% of a core", use.seconds, use.wallMs,
          share);
    QVERIFY2(share < 1.0, "the window keeps the processor busy after the device vanished");
    QVERIFY(r.oComm()->PortOpen());

    // A command into the void: reported as not sent, nothing hangs, nothing comes back.
    const int sent = int(r.monitor().count(u("发送: ")));
    QElapsedTimer wall;
    wall.start();
    r.button("Command29")->click();
    QVERIFY(wall.elapsed() < 1000);
    QCOMPARE(int(r.monitor().count(u("发送: "))), sent);
    QCOMPARE(int(r.monitor().count(u("发送失败: "))), 1);

    // The close button works.
    QVERIFY(r.button("cmdClosePort")->isEnabled());
    r.button("cmdClosePort")->click();
    QVERIFY(!r.oComm()->PortOpen());
    QVERIFY(r.button("cmdOpenPort")->isEnabled());
    QVERIFY(!r.button("cmdClosePort")->isEnabled());

    // The device comes back under the same name: open works and it talks.
    r.pty = std::make_unique<TestPty>();
    QVERIFY(r.pty->ok());
    QCOMPARE(::unlink(r.link.c_str()), 0);
    QCOMPARE(::symlink(r.pty->slave.c_str(), r.link.c_str()), 0);
    r.button("cmdOpenPort")->click();
    QVERIFY(r.oComm()->PortOpen());
    QCOMPARE(r.request("Command29"), qbytes(requestFrame(CommandSet::Command::ReadRelay2)));
    QVERIFY(r.sendFromDevice(relayReply(1)));
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY2"), 255, kWaitMs);
    QVERIFY(r.boxes().isEmpty());
}

void TestFaultsWindow::sendToVanishedDevice() {
    Rig r;
    QVERIFY(r.setUp());
    QCOMPARE(r.request("Command28"), qbytes(requestFrame(CommandSet::Command::ReadRelay1)));
    const QString sentLine = u("发送: \r\n") + hexOf(requestFrame(CommandSet::Command::ReadRelay1));
    QVERIFY(r.monitor().endsWith(sentLine + u("\r\n")));
    // Answered: the next request goes out at once.
    QVERIFY(r.sendFromDevice(relayReply(1)));
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY1"), 255, kWaitMs);
    QVERIFY(!r.requests().awaitingAnswer());

    // The far end closes; the very next command meets the closed line.
    r.pty->closeMaster();
    const QString before = r.monitor();
    QElapsedTimer wall;
    wall.start();
    r.button("Command30")->click();
    QVERIFY(wall.elapsed() < 1000);
    const QString hex = hexOf(requestFrame(CommandSet::Command::ReadRelay3));
    QCOMPARE(r.monitor(), before + u("发送失败: \r\n") + hex + u(" (设备已断开)\r\n"));
    QCOMPARE(r.requests().PendingKind(), CommandSet::Relay3);
    QVERIFY(r.oComm()->PortOpen());
    QVERIFY(r.boxes().isEmpty());
}

void TestFaultsWindow::adapterPluggedInLater() {
    Rig r;
    QVERIFY(r.setUp());
    auto* list = r.w->findChild<QComboBox*>(QStringLiteral("ComboPort"));
    r.button("cmdClosePort")->click();
    QCOMPARE(list->count(), 1);

    // A second device comes first in the port table: it becomes COM1, and
    // the selection follows the device that was selected to COM2.
    TestPty plugged;
    QVERIFY(plugged.ok());
    qputenv("TQ38_PORTS", QByteArray::fromStdString(plugged.slave + ":" + r.link));
    QElapsedTimer relist;
    relist.start();
    list->showPopup();
    qInfo("opening the port list, with the ports looked at again: %lld ms", static_cast<long long>(relist.elapsed()));
    list->hidePopup();
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemText(0), QStringLiteral("COM1"));
    QCOMPARE(list->currentText(), QStringLiteral("COM2"));
    r.button("cmdOpenPort")->click();
    QVERIFY(r.oComm()->PortOpen());
    QCOMPARE(r.request("Command28"), qbytes(requestFrame(CommandSet::Command::ReadRelay1)));

    // With the port open the list stays as it is.
    qputenv("TQ38_PORTS", QByteArray::fromStdString(r.link));
    list->showPopup();
    list->hidePopup();
    QCOMPARE(list->count(), 2);
    QVERIFY(r.boxes().isEmpty());
}

void TestFaultsWindow::lineNoiseBetweenReplies() {
    Rig r;
    QVERIFY(r.setUp());
    r.request("Command28");
    QVERIFY(r.sendFromDevice(relayReply(1)));
    QTRY_COMPARE_WITH_TIMEOUT(r.received(), 1, kWaitMs);
    QCOMPARE(r.ind("RY1"), 255);

    // Bursts of noise: each is taken and dropped by the CRC test, without a trace.
    std::mt19937 rng(20240613);
    for (int round = 0; round < 5; ++round) {
        const QString monitor = r.monitor();
        ByteArray noise(2 + rng() % 40);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        if (FrameCodec::FrameCRCOk(noise)) noise.back() ^= 0x5A;
        QVERIFY(r.sendFromDevice(noise));
        QTRY_VERIFY_WITH_TIMEOUT(r.requests().LastReply() == noise, kWaitMs);
        QCOMPARE(r.monitor(), monitor);
        QCOMPARE(r.ind("RY1"), 255);
        QCOMPARE(r.oComm()->DataLen(), 0);
    }

    // The next reply is decoded as usual.
    r.request("Command28");
    QVERIFY(r.sendFromDevice(relayReply(0)));
    QTRY_COMPARE_WITH_TIMEOUT(r.received(), 2, kWaitMs);
    QCOMPARE(r.ind("RY1"), 0);
    QVERIFY(r.boxes().isEmpty());
}

void TestFaultsWindow::floodThenReply() {
    Rig r;
    QVERIFY(r.setUp());
    const QString monitor = r.monitor();
    ByteArray flood(30 * 1024);
    for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<std::uint8_t>(i * 13 + 7);
    FarEndWriter writer(r.pty->master, {{0, flood}});
    // The window takes what the receive buffer held, and drops it.
    QTRY_COMPARE_WITH_TIMEOUT(int(r.requests().LastReply().size()), cComm::kRecvBuffSize, 30000);
    QVERIFY(writer.join());
    QCOMPARE(r.monitor(), monitor);

    r.request("Command30");
    QVERIFY(r.sendFromDevice(relayReply(1)));
    QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY3"), 255, kWaitMs);
    QCOMPARE(r.received(), 1);
    QVERIFY(r.monitor().endsWith(u("接收: \r\n") + hexOf(relayReply(1)) + u("\r\n")));
}

void TestFaultsWindow::splitReply_data() {
    // The rule (up to a gap the reply timer outlasts the window takes both
    // pieces together and decodes them; longer, it takes each piece alone and
    // each fails the CRC test) holds on simulated time. In real time on a
    // loaded machine a piece may come late, so the number of takes is printed
    // beside the rule's, and what must hold is that nothing is lost or
    // reordered, and that the reply is decoded exactly when it was taken whole.
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("takes");   // by the rule
    QTest::newRow("60 ms") << 60 << 1;
    QTest::newRow("150 ms") << 150 << 1;
    QTest::newRow("1000 ms") << 1000 << 2;
}

void TestFaultsWindow::splitReply() {
    QFETCH(int, gapMs);
    QFETCH(int, takes);
    Rig r;
    QVERIFY(r.setUp());
    r.request("Command31");
    const QString monitor = r.monitor();
    const ByteArray reply = relayReply(1);
    // Every take of the window, as it happens: the reply timer takes what
    // came, and the takes are at least a quiet gap apart.
    std::vector<ByteArray> taken;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const ByteArray last = r.requests().LastReply();
        if (!last.empty() && (taken.empty() || taken.back() != last)) taken.push_back(last);
    });
    watch.start(5);
    FarEndWriter device(r.pty->master, FarEndWriter::split(reply, 3, gapMs));
    auto all = [&] {
        ByteArray joined;
        for (const ByteArray& t : taken) joined.insert(joined.end(), t.begin(), t.end());
        return joined;
    };
    QTRY_VERIFY_WITH_TIMEOUT(all().size() >= reply.size(), kWaitMs);
    QVERIFY(device.join());
    qInfo("pieces %d ms apart: taken in %d piece(s) (by the rule: %d)", gapMs, int(taken.size()), takes);
    // Nothing lost, nothing reordered.
    QCOMPARE(all(), reply);
    if (taken.size() == 1) {
        QCOMPARE(r.requests().LastReply(), reply);
        QTRY_COMPARE_WITH_TIMEOUT(r.ind("RY4"), 255, kWaitMs);
        QCOMPARE(r.received(), 1);
    } else {
        // Each piece failed the CRC test and left no trace.
        QCOMPARE(r.monitor(), monitor);
        QCOMPARE(r.ind("RY4"), 0x404040);
    }
    QVERIFY(r.boxes().isEmpty());
}

void TestFaultsWindow::searchSkipsHeldPorts() {
    if (!SimProcess::isBuilt()) QSKIP("tq38sim is not built");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // COM1: held open by another program; COM2: locked by another program;
    // COM3: the module, at 300 bit/s so that it answers the first probe.
    TestPty held, locked;
    QVERIFY(held.ok() && locked.ok());
    PosixPortLayer other(PortTable({held.slave}));
    QCOMPARE(other.sio_open(1), int(SIO_OK));
    const int lockFd = ::open(locked.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(lockFd >= 0);
    QCOMPARE(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    const QString link = dir.filePath(QStringLiteral("com3"));
    SimProcess sim(SimProcess::Log::Forward);
    QVERIFY(sim.start(
        {QStringLiteral("--link"), link, QStringLiteral("--baud"), QStringLiteral("300"), QStringLiteral("--quiet")},
        kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(link), kWaitMs);
    qputenv("TQ38_PORTS", QByteArray::fromStdString(held.slave + ":" + locked.slave + ":") + link.toLocal8Bit());

    {
        RealWindow r(dir.filePath(QStringLiteral("tq38tool.conf")));
        frmMain& w = *r.w;
        auto* comboPort = r.combo("ComboPort");
        auto* combt = r.combo("Combt");
        auto* command1 = r.button("Command1");
        // The held ports are not offered.
        QCOMPARE(comboPort->count(), 1);
        QCOMPARE(comboPort->itemText(0), QStringLiteral("COM3"));

        QElapsedTimer wall;
        wall.start();
        command1->click();
        QTRY_VERIFY_WITH_TIMEOUT(r.monitor().contains(u("检测完成!")), 60000);
        qInfo("search past two held ports found the module in %lld ms", static_cast<long long>(wall.elapsed()));
        const QString text = r.monitor();
        QVERIFY(text.contains(u("完成检测: COM-1, 波特率 = 300, 通讯超时")));
        QVERIFY(text.contains(u("完成检测: COM-2, 波特率 = 300, 通讯超时")));
        QVERIFY(!text.contains(u("COM-1, 波特率 = 600")));   // a port that does not open is left at once
        QVERIFY(!text.contains(u("COM-2, 波特率 = 600")));
        QVERIFY(text.contains(u("完成检测: COM-3, 波特率 = 300, 通讯正常")));
        QCOMPARE(comboPort->currentText(), QStringLiteral("COM3"));
        QCOMPARE(combt->currentText(), QStringLiteral("300"));
        QVERIFY(r.sink.texts.isEmpty());
        QVERIFY(w.close());
    }
    qunsetenv("TQ38_PORTS");
    ::close(lockFd);
    other.sio_close(1);
    sim.stop();
}

void TestFaultsWindow::searchPastForbiddenPort(const QString& settingsFile) {
    RealWindow r(settingsFile);
    const int refusal = r.io->sio_open(1);
    qInfo("as uid %d, COM1: %s", int(::geteuid()), SioErrorText(refusal));
    QCOMPARE(refusal, int(SIO_ACCESS));
    frmMain& w = *r.w;
    auto* comboPort = r.combo("ComboPort");
    auto* combt = r.combo("Combt");
    QCOMPARE(comboPort->count(), 1);
    QCOMPARE(comboPort->itemText(0), QStringLiteral("COM2"));
    r.button("Command1")->click();
    QTRY_VERIFY_WITH_TIMEOUT(r.monitor().contains(u("检测完成!")), 60000);
    const QString text = r.monitor();
    QVERIFY(text.contains(u("完成检测: COM-1, 波特率 = 300, 通讯超时")));
    QVERIFY(!text.contains(u("COM-1, 波特率 = 600")));
    QVERIFY(text.contains(u("完成检测: COM-2, 波特率 = 300, 通讯正常")));
    QCOMPARE(comboPort->currentText(), QStringLiteral("COM2"));
    QCOMPARE(combt->currentText(), QStringLiteral("300"));
    QVERIFY(r.sink.texts.isEmpty());
    QVERIFY(w.close());
}

void TestFaultsWindow::searchSkipsForbiddenPort() {
    // In the child started below: the search itself, as the unprivileged user.
    if (qEnvironmentVariableIsSet("TQ38_FAULTS_CHILD")) {
        searchPastForbiddenPort(qEnvironmentVariable("TQ38_FAULTS_CHILD"));
        return;
    }
    if (!SimProcess::isBuilt()) QSKIP("tq38sim is not built");
    const bool root = ::geteuid() == 0;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TestPty forbidden;
    QVERIFY(forbidden.ok());
    QCOMPARE(::chmod(forbidden.slave.c_str(), root ? 0600 : 0), 0);
    const QString link = dir.filePath(QStringLiteral("com2"));
    SimProcess sim(SimProcess::Log::Forward);
    QVERIFY(sim.start(
        {QStringLiteral("--link"), link, QStringLiteral("--baud"), QStringLiteral("300"), QStringLiteral("--quiet")},
        kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(link), kWaitMs);
    const QByteArray ports = QByteArray::fromStdString(forbidden.slave + ":") + link.toLocal8Bit();
    const QString settings = dir.filePath(QStringLiteral("tq38tool.conf"));

    if (!root) {
        qputenv("TQ38_PORTS", ports);
        searchPastForbiddenPort(settings);
        qunsetenv("TQ38_PORTS");
        return;
    }
    // Root opens everything: run the search in a copy of this test as nobody,
    // who may use the module's device but not the forbidden one.
    QCOMPARE(::chmod(dir.path().toLocal8Bit().constData(), 0777), 0);
    QCOMPARE(::chmod(QFile::symLinkTarget(link).toLocal8Bit().constData(), 0666), 0);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TQ38_PORTS"), QString::fromLocal8Bit(ports));
    env.insert(QStringLiteral("TQ38_FAULTS_CHILD"), settings);
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setChildProcessModifier([] {
        if (!dropToNobody()) ::_exit(kCannotDropPrivileges);
    });
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("searchSkipsForbiddenPort")});
    QVERIFY(child.waitForStarted(kWaitMs));
    QVERIFY(child.waitForFinished(120000));
    const QByteArray out = child.readAll();
    if (child.exitCode() == kCannotDropPrivileges) QSKIP("running as root and cannot drop privileges");
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) qWarning("%s", out.constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(out.contains("PASS   : TestFaultsWindow::searchSkipsForbiddenPort()"), out.constData());
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("QINFO")) qInfo("child: %s", line.constData());
}

QTEST_MAIN(TestFaultsWindow)
#include "test_faults_window.moc"
