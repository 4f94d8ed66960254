// The files the production line writes for each module, on the disk the
// build is on: the certificate (JSON and page, each synced, then named) and
// the progress file's two saves (claimed, then done), each replaced whole
// and synced with its directory. Prints the median and the slowest of 50
// modules; never fails on a figure. The line's budget from a module's
// answer to its certificate at 9600 bit/s is 1.5 s in all.
#include "Certificate.h"
#include "LineProgress.h"
#include "../line/CertificateSample.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>

class BenchLineFiles : public QObject {
    Q_OBJECT
private slots:
    void perModule();
};

void BenchLineFiles::perModule() {
    // Beside the build, as a plan beside its certificates would be: a real disk, not a tmpfs.
    QTemporaryDir dir(QDir(QCoreApplication::applicationDirPath()).filePath("bench-line-XXXXXX"));
    QVERIFY(dir.isValid());
    std::string csv = "position,address,baud,check\n";
    for (int a = 1; a <= 50; ++a) csv += "P" + std::to_string(a) + "," + std::to_string(a) + ",19200,yes\n";
    const Line::Plan plan = Line::ParsePlan(csv);
    QVERIFY(plan.ok());
    Line::Progress progress;
    QVERIFY(progress.load(dir.filePath("plan.csv.progress").toStdString(), plan).empty());
    Line::CertificateData c = SampleCertificate();
    QList<qint64> certUs, claimUs, doneUs;
    for (std::size_t r = 0; r < plan.rows.size(); ++r) {
        QElapsedTimer t;
        t.start();
        QVERIFY(progress.claim(r).empty());
        claimUs << t.nsecsElapsed() / 1000;
        c.address = plan.rows[r].address;
        t.restart();
        const Line::WrittenCertificate w = Line::WriteCertificate(dir.path().toStdString(), c);
        certUs << t.nsecsElapsed() / 1000;
        QVERIFY2(w.problem.empty(), w.problem.c_str());
        t.restart();
        QVERIFY(progress.markDone(r, w.json).empty());
        doneUs << t.nsecsElapsed() / 1000;
    }
    const auto show = [](const char* what, QList<qint64> v) {
        std::sort(v.begin(), v.end());
        qInfo("%-34s median %6.2f ms, slowest %6.2f ms", what, v[v.size() / 2] / 1000.0, v.back() / 1000.0);
    };
    show("claim the row (progress saved)", claimUs);
    show("certificate (JSON and page)", certUs);
    show("row done (progress saved)", doneUs);
    QList<qint64> sum;
    for (int i = 0; i < certUs.size(); ++i) sum << claimUs[i] + certUs[i] + doneUs[i];
    show("files of one module", sum);
}

QTEST_GUILESS_MAIN(BenchLineFiles)
#include "bench_line_files.moc"
