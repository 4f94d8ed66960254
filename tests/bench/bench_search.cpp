// Wall time of automatic searches through the main window, in real time.
// Prints figures; never fails on a figure.
//  1. The module at COM3 / 19200 bit/s behind a missing COM1 and a silent COM2
//     (a pseudo-terminal nobody answers on), beside the pacing the detector's
//     rules give for that search.
//  2. Sixteen ports that do not open.
#include "CommandSet.h"
#include "Pty.h"
#include "RealWindow.h"
#include "SearchPlan.h"
#include "SimProcess.h"
#include "TestUtil.h"
#include "cAutoComm.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace {

const int kProbeBytes = int(requestFrame(CommandSet::Command::Probe).size());
constexpr int kStartMs = 300;   // before the first probe; also from an announcement to taking the answer
constexpr int kStepMs = 10;     // from the end of one probe to the start of the next

// Pacing of one port probed at every rate up to (not including) stopRate,
// each without an answer: await time (none for 56000, which is refused) plus
// the 10 ms step.
int silentPacing(int stopRate = 0) {
    int ms = 0;
    for (int r : SearchPlan::Rates()) {
        if (r == stopRate) break;
        ms += (r == 56000 ? 0 : cAutoComm::AwaitTime(kProbeBytes, r)) + kStepMs;
    }
    return ms;
}

struct Search {
    qint64 wallMs = -1;
    QString port;
    QString rate;
};

Search runSearch(const QString& ports, const QString& settingsFile) {
    qputenv("TQ38_PORTS", ports.toLocal8Bit());
    RealWindow r(settingsFile);
    auto& w = r.w;
    auto* command1 = r.button("Command1");
    Search s;
    QElapsedTimer wall;
    wall.start();
    command1->click();
    QDeadlineTimer deadline(120000);
    while (!r.monitor().contains(u("检测完成!")) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (r.monitor().contains(u("检测完成!"))) s.wallMs = wall.elapsed();
    s.port = r.combo("ComboPort")->currentText();
    s.rate = r.combo("Combt")->currentText();
    w->close();
    w.reset();
    qunsetenv("TQ38_PORTS");
    return s;
}

}   // namespace

class BenchSearch : public QObject {
    Q_OBJECT
private slots:
    void moduleBehindMissingAndSilentPort();
    void sixteenPortsThatDoNotOpen();
};

void BenchSearch::moduleBehindMissingAndSilentPort() {
    if (!SimProcess::isBuilt()) QSKIP("tq38sim is not built");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TestPty silentPty;   // nobody answers on it
    QVERIFY(silentPty.ok());
    const QString silent = silentPty.device();
    const QString link = dir.filePath(QStringLiteral("com3"));
    SimProcess sim(SimProcess::Log::Forward);
    QVERIFY(sim.start({QStringLiteral("--link"), link, QStringLiteral("--baud"), QStringLiteral("19200"),
                       QStringLiteral("--quiet")}));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(link), 10000);

    const Search s = runSearch(dir.filePath(QStringLiteral("missing")) + u(":") + silent + u(":") + link,
                               dir.filePath(QStringLiteral("tq38tool.conf")));
    silentPty.closeMaster();
    sim.stop();

    // Start, COM1 (one step), COM2 (every rate), COM3 up to 19200, the probe at
    // 19200 until its announcement (not pacing: line and quiet gap), 300 ms to take it.
    const int pacing = kStartMs + kStepMs + silentPacing() + silentPacing(19200) + kStartMs;
    qInfo("search COM3/19200 behind missing COM1 and silent COM2: wall %lld ms; pacing by the rules %d ms "
          "(+ the answer's own time on the line and the 100 ms quiet gap); found %s at %s",
          static_cast<long long>(s.wallMs), pacing, qPrintable(s.port), qPrintable(s.rate));
}

void BenchSearch::sixteenPortsThatDoNotOpen() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList ports;
    for (int i = 1; i <= 16; ++i) ports << dir.filePath(QStringLiteral("missing%1").arg(i));
    const Search s = runSearch(ports.join(QLatin1Char(':')), dir.filePath(QStringLiteral("tq38tool.conf")));
    qInfo("search over 16 ports that do not open: wall %lld ms; pacing by the rules %d ms",
          static_cast<long long>(s.wallMs), kStartMs + 16 * kStepMs);
}

QTEST_MAIN(BenchSearch)
#include "bench_search.moc"
