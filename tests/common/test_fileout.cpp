// FileOut onto a FIFO read by another program, in real time: a reader that
// keeps the FIFO open without reading, one that stops early, one that reads
// everything. The write is bounded, and a reader that goes away is an
// error, not the end of the program.
#include "BrokenPipe.h"
#include "FileOut.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TestFileOut : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { IgnoreBrokenPipe(); }   // as every program does
    void fifoReaders_data();
    void fifoReaders();
};

void TestFileOut::fifoReaders_data() {
    QTest::addColumn<QString>("reader");    // run with the FIFO open on its standard input
    QTest::addColumn<int>("boundMs");       // the bound of the write
    QTest::addColumn<QString>("problem");   // what the write says; "" when it succeeds
    QTest::newRow("keeps it open, never reads") << "sleep 120" << 300 << "its reader took nothing for 300 ms";
    QTest::newRow("stops after 100 bytes") << "head -c 100 >/dev/null" << 20000 << "its reader went away before the end";
    QTest::newRow("reads everything") << "cat >/dev/null" << 20000 << "";
}

void TestFileOut::fifoReaders() {
    QFETCH(QString, reader);
    QFETCH(int, boundMs);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString fifo = dir.filePath("monitor.txt");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reader opens the FIFO (read and write, so the open does not wait
    // for a writer), says so, and becomes the program.
    QProcess p;
    p.start("/bin/sh", {"-c", "exec 3<>\"$0\"; echo open; exec " + reader + " <&3 3<&-", fifo});
    QVERIFY(p.waitForReadyRead(10000));
    QCOMPARE(p.readLine(), QByteArray("open\n"));
    const std::string text(200 * 1024, 'x');   // far more than a pipe holds
    QElapsedTimer t;
    t.start();
    const std::string got = FileOut::Write(QFile::encodeName(fifo).toStdString(), text, boundMs);
    qInfo("%s: %lld ms, \"%s\"", qPrintable(reader), t.elapsed(), got.c_str());
    if (problem.isEmpty()) QVERIFY2(got.empty(), got.c_str());
    else QVERIFY2(QString::fromStdString(got).startsWith(problem), got.c_str());
    p.kill();
    p.waitForFinished(5000);
}

QTEST_GUILESS_MAIN(TestFileOut)
#include "test_fileout.moc"
