// The log read back by Python's csv and json modules (Debian's python3):
// the same records from CSV and from JSON Lines.
#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include "LogWriter.h"
#include "RecordScript.h"

using namespace record;

namespace {

constexpr qint64 kBase = 1767225600000;
// The first error holds a comma and quotes, so CSV must quote it and JSON must escape it. The
// second "fail" has no text and gets the default one.
const char* const kScript =
    "0 start /dev/ttyUSB0 0; 100 ans 1000000000; 200 ans 1100000001; 300 fail no answer, \"late\";"
    "400 fail; 500 ans 0100000001; 600 off; 1600 back; 1700 ans 0100000000; 1800 stop";

// Failures come back as text too, so the comparison in parsesBack shows them in place of the
// records.
QString readBack(const QString& path) {
    QProcess p;
    p.start("/usr/bin/python3", {TQ38_READ_LOG_PY, path});
    // Also false when python3 could not be started.
    if (!p.waitForFinished(30000)) return "python did not finish";
    if (p.exitCode() != 0) return "python: " + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

}   // namespace

class TestLogE2E : public QObject {
    Q_OBJECT
private slots:
    void parsesBack_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("CSV") << "watch.csv";
        QTest::newRow("JSON Lines") << "watch.jsonl";
    }
    void parsesBack() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        LogOptions o;
        // The row's file extension chooses the format.
        o.format = LogFormatForPath(path.toStdString());
        LogWriter w;
        QVERIFY(w.start(path.toStdString(), o).empty());
        for (const Event& e : eventsOf(kScript, kBase)) w.post(e);
        // Posted events may still be queued; stop() comes before the file is read.
        w.stop();
        // One text serves both formats. The failures at 300 and 400 give one "failed" line, then
        // "failed_end" with 2 rounds and 200 ms (500 - 300). The reconnect's 1000 is 1600 - 600.
        // Changes are taken against the last answer, even across the gap: RY6 at 1700.
        QCOMPARE(readBack(path),
                 QString("start|/dev/ttyUSB0@0|??????????||||\n"
                         "state||1000000000||||\n"
                         "change||1100000001|IN2 RY6|||\n"
                         "failed||??????????||||no answer, \"late\"\n"
                         "failed_end||??????????||2|200|\n"
                         "change||0100000001|IN1|||\n"
                         "offline||??????????||||the device is gone\n"
                         "reconnect||??????????|||1000|\n"
                         "change||0100000000|RY6|||\n"
                         "stop||??????????||||\n"));
    }
};

QTEST_APPLESS_MAIN(TestLogE2E)
#include "test_log_e2e.moc"
