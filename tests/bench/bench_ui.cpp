// Figures of the main window: monitor append cost as the log grows, resident
// memory after load, and CPU use while idle with a port open. Prints only.
#include "MessageSink.h"
#include "PortLayer.h"
#include "Timer.h"
#include "frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

class SilentSink : public MessageSink {
public:
    int count = 0;
    void show(QWidget*, const QString&, const QString&, bool) override { ++count; }
};

long vmRssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

} // namespace

class BenchUi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void memoryAfterLoad();
    void appendMonitor();
    void idleCpuWithPortOpen();

private:
    int m_master = -1;
    int m_slave = -1;
    QTemporaryDir m_dir;
    std::unique_ptr<PortLayer> m_io;
    SilentSink m_sink;
    MainWindowEnv env();
};

void BenchUi::initTestCase() {
    char name[256] = {};
    QVERIFY(openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0);
    qputenv("TQ38_PORTS", QByteArray(name));
    m_io = createSystemPortLayer();
}

void BenchUi::cleanupTestCase() {
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
}

MainWindowEnv BenchUi::env() {
    MainWindowEnv e = systemMainWindowEnv();
    e.io = m_io.get();
    e.messages = &m_sink;
    e.settingsFile = m_dir.filePath(QStringLiteral("bench.conf"));
    return e;
}

void BenchUi::memoryAfterLoad() {
    const long before = vmRssKb();
    QElapsedTimer t;
    t.start();
    frmMain w(env());
    w.Show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const qint64 loadMs = t.elapsed();
    const long after = vmRssKb();
    std::printf("BENCH ui: construct+load+show %lld ms; VmRSS before %ld kB, after %ld kB (+%ld kB)\n",
                static_cast<long long>(loadMs), before, after, after - before);
    std::fflush(stdout);
}

void BenchUi::appendMonitor() {
    frmMain w(env());
    w.Show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString line = QString::fromUtf8("接收: \r\n00 03 02 00 01 44 44");
    const int marks[] = {1000, 10000, 100000};
    int done = 0;
    QElapsedTimer total;
    total.start();
    for (int mark : marks) {
        // Fill up to the mark, then time a batch of 1000 further lines.
        while (done < mark - 1000) {
            w.AppendMonitor(line);
            ++done;
        }
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 1000; ++i) w.AppendMonitor(line);
        done += 1000;
        const double usPerLine = t.nsecsElapsed() / 1000.0 / 1000.0;
        QCoreApplication::processEvents();
        std::printf("BENCH ui: AppendMonitor at %6d lines: %.1f us per line; VmRSS %ld kB\n", mark, usPerLine,
                    vmRssKb());
        std::fflush(stdout);
    }
    std::printf("BENCH ui: %d lines appended in %lld ms in all\n", done, static_cast<long long>(total.elapsed()));
}

void BenchUi::idleCpuWithPortOpen() {
    frmMain w(env());
    w.Show();
    auto* port = w.findChild<QComboBox*>(QStringLiteral("ComboPort"));
    auto* combt = w.findChild<QComboBox*>(QStringLiteral("Combt"));
    if (port->count() == 0) QSKIP("the pseudo-terminal is not listed");
    port->setCurrentIndex(0);
    combt->setCurrentIndex(5);
    w.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
    if (!w.oComm()->PortOpen()) QSKIP("the pseudo-terminal did not open");
    const double c0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    QTest::qWait(10000);
    const double cpu = cpuSeconds() - c0;
    const double wall = t.elapsed() / 1000.0;
    std::printf("BENCH ui: idle with the port open: %.3f s CPU in %.1f s (%.2f %%)\n", cpu, wall,
                100.0 * cpu / wall);
    std::fflush(stdout);
}

QTEST_MAIN(BenchUi)
#include "bench_ui.moc"
