// Figures of the main window: monitor append cost as the log grows, resident
// memory after load, and CPU use while idle with a port open. Prints only.
#include "Pty.h"
#include "RealWindow.h"
#include "TestUtil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

// Measures the main window in real time and prints the figures; the checks cover only the setup,
// not the numbers. One pseudo-terminal is created before the first test and kept until the last
// has run. Each test builds its own window on the same settings file, so log text from one does
// not carry over to the next.
class BenchUi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test runs slots in declaration order; keeping this one first takes its baseline before
    // appendMonitor grows the process.
    void memoryAfterLoad();
    void appendMonitor();
    void idleCpuWithPortOpen();

private:
    std::unique_ptr<TestPty> m_pty;
    QTemporaryDir m_dir;
    QString settingsFile() const { return m_dir.filePath(QStringLiteral("bench.conf")); }
};

void BenchUi::initTestCase() {
    m_pty = std::make_unique<TestPty>();
    QVERIFY(m_pty->ok());
    // Set before the first window is constructed, with the pseudo-terminal as the sole port.
    qputenv("TQ38_PORTS", QByteArray::fromStdString(m_pty->slave));
}

void BenchUi::cleanupTestCase() { m_pty.reset(); }

void BenchUi::memoryAfterLoad() {
    const long before = rssKiB();
    QElapsedTimer t;
    t.start();
    RealWindow r(settingsFile());
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    const qint64 loadMs = t.elapsed();
    const long after = rssKiB();
    std::printf("BENCH ui: construct+load+show %lld ms; VmRSS before %ld kB, after %ld kB (+%ld kB)\n",
                static_cast<long long>(loadMs), before, after, after - before);
    std::fflush(stdout);
}

void BenchUi::appendMonitor() {
    RealWindow r(settingsFile());
    frmMain& w = *r.w;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The text contains a CR LF, so the marks count AppendMonitor calls, not rows of text.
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
        // Read before events are processed, so work deferred to the event loop is left out:
        // 5,000,000 ns for the batch gives 5.0 us per line.
        const double usPerLine = t.nsecsElapsed() / 1000.0 / 1000.0;
        QCoreApplication::processEvents();
        std::printf("BENCH ui: AppendMonitor at %6d lines: %.1f us per line; VmRSS %ld kB\n", mark, usPerLine,
                    rssKiB());
        std::fflush(stdout);
    }
    std::printf("BENCH ui: %d lines appended in %lld ms in all\n", done, static_cast<long long>(total.elapsed()));
}

void BenchUi::idleCpuWithPortOpen() {
    RealWindow r(settingsFile());
    if (r.combo("ComboPort")->count() == 0) QSKIP("the pseudo-terminal is not listed");
    if (!r.open(QStringLiteral("COM1"), 9600)) QSKIP("the pseudo-terminal did not open");
    const CpuUse use = cpuWhileEventLoopRunsFor(10000);
    std::printf("BENCH ui: idle with the port open: %.3f s CPU in %.1f s (%.2f %%)\n", use.seconds, use.wallMs / 1000.0,
                use.percentOfCore);
    std::fflush(stdout);
}

QTEST_MAIN(BenchUi)
#include "bench_ui.moc"
