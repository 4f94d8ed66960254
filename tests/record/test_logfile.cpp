// The log file: appending whole lines, rotation, the kinds of path (device,
// FIFO, symbolic link, a file's mode), and failures that stop the log without
// losing what it wrote: a full device, the file size limit, a removed folder,
// no permission, a kill -9 at any point.
#include <QtTest>

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LogTestUtil.h"
#include "LogWriter.h"
#include "RecordScript.h"
#include "TestUtil.h"

using namespace record;

namespace {

constexpr qint64 kBase = 1767225600000;   // 2026-01-01T00:00:00Z

LogOptions csvOptions() {
    LogOptions o;
    o.format = LogFormat::Csv;
    return o;
}

// A start and then n changes of IN1, 100 ms apart.
void postFlips(LogWriter& w, int n, qint64 from = kBase, bool withStart = true) {
    if (withStart) w.post(eventsOf("0 start COM3 0", from).front());
    for (int i = 1; i <= n; ++i)
        w.post(eventsOf(QString("%1 ans %2000000000").arg(i * 100).arg(i % 2), from).front());
}

mode_t modeOf(const QString& path) {
    struct stat st;
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_mode : 0;
}

bool isLink(const QString& path) {
    struct stat st;
    return ::lstat(path.toLocal8Bit().constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

}   // namespace

class TestLogFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        qputenv("TZ", "CST-8");
        tzset();
    }

    void appendsWholeLinesHeaderOnce() {
        QTemporaryDir dir;
        const QString path = dir.filePath("watch.csv");
        LogWriter w;
        QCOMPARE(QString::fromStdString(w.start(path.toStdString(), csvOptions())), QString());
        postFlips(w, 3);
        w.flush();
        // Written as it happens, before any stop.
        bool whole = false;
        QStringList lines = csvLines(fileBytes(path), &whole);
        QVERIFY(whole);
        QCOMPARE(lines.size(), 1 + 1 + 3);   // header, start, state, two changes
        QVERIFY(lines[0].startsWith("schema,time,event"));
        QVERIFY(lines[1].contains(",start,COM3,0,"));
        w.stop();
        QVERIFY(w.error().empty());
        // Started again: appended, no second header.
        QVERIFY(w.start(path.toStdString(), csvOptions()).empty());
        postFlips(w, 2, kBase + 10000);
        w.stop();
        lines = csvLines(fileBytes(path), &whole);
        QVERIFY(whole);
        QCOMPARE(lines.size(), 5 + 3);
        QCOMPARE(lines.filter("schema,time").size(), 1);
        QCOMPARE(w.linesWritten(), std::uint64_t(3));
    }

    void rotationBySize() {
        QTemporaryDir dir;
        const QString path = dir.filePath("r.csv");
        LogOptions o = csvOptions();
        o.rotation.maxBytes = 1000;
        o.rotation.keep = 2;
        LogWriter w;
        QVERIFY(w.start(path.toStdString(), o).empty());
        postFlips(w, 60);
        w.flush();
        QVERIFY(QFile::exists(path));
        QVERIFY(QFile::exists(path + ".1"));
        QVERIFY(QFile::exists(path + ".2"));
        QVERIFY(!QFile::exists(path + ".3"));
        for (const QString& p : {path, path + ".1", path + ".2"}) {
            bool whole = false;
            const QByteArray bytes = fileBytes(p);
            const QStringList lines = csvLines(bytes, &whole);
            QVERIFY2(whole, qPrintable(p));
            QVERIFY2(bytes.size() <= 1000, qPrintable(p));
            QVERIFY(lines[0].startsWith("schema,"));
            // Every file after a rotation begins with the state so far.
            QVERIFY2(lines[1].contains(",continued,COM3,0,"), qPrintable(lines[1]));
        }
        // The newest file goes on where .1 ended: times in order, no gap.
        const QStringList newest = csvLines(fileBytes(path));
        const QStringList older = csvLines(fileBytes(path + ".1"));
        QVERIFY(older.last().section(',', 1, 1) <= newest[2].section(',', 1, 1));
        // The continued line holds the levels last read: IN1 as the last change of .1.
        QCOMPARE(newest[1].section(',', 5, 5), older.last().section(',', 5, 5));
        w.stop();
    }

    void rotationByDay() {
        QTemporaryDir dir;
        const QString path = dir.filePath("d.csv");
        LogOptions o = csvOptions();
        o.rotation.daily = true;
        o.rotation.maxBytes = 0;
        LogWriter w;
        QVERIFY(w.start(path.toStdString(), o).empty());
        // 23:59:59.800 local (UTC+8) and then past midnight.
        const qint64 late = kBase + 16 * 3600000LL - 200;
        for (const Event& e : eventsOf("0 start; 100 ans 1000000000; 300 ans 0000000000; 400 ans 1000000000", late)) w.post(e);
        w.stop();
        const QStringList yesterday = csvLines(fileBytes(path + ".1"));
        const QStringList today = csvLines(fileBytes(path));
        QCOMPARE(yesterday.size(), 3);
        QVERIFY(yesterday[2].contains("T23:59:59.900+08:00,state,"));
        QCOMPARE(today.size(), 4);
        QVERIFY(today[1].contains("T00:00:00.100+08:00,continued,"));
        QVERIFY(today[1].contains(",1,0,0,0,0,0,0,0,0,0,"));   // the state before the change
        QVERIFY(today[2].contains("T00:00:00.100+08:00,change,"));
    }

    void modeIsKept() {
        QTemporaryDir dir;
        const QString path = dir.filePath("private.csv");
        const int fd = ::open(path.toLocal8Bit().constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::fchmod(fd, 0600);
        ::close(fd);
        LogOptions o = csvOptions();
        o.rotation.maxBytes = 500;
        LogWriter w;
        QVERIFY(w.start(path.toStdString(), o).empty());
        postFlips(w, 20);
        w.stop();
        QVERIFY(QFile::exists(path + ".1"));
        QCOMPARE(modeOf(path) & 07777, mode_t(0600));
        QCOMPARE(modeOf(path + ".1") & 07777, mode_t(0600));
    }

    void symlinkIsFollowed() {
        QTemporaryDir dir;
        const QString target = dir.filePath("real.csv");
        const QString link = dir.filePath("link.csv");
        QVERIFY(::symlink("real.csv", link.toLocal8Bit().constData()) == 0);   // dangling until the log creates it
        LogOptions o = csvOptions();
        o.rotation.maxBytes = 500;
        LogWriter w;
        QVERIFY(w.start(link.toStdString(), o).empty());
        QCOMPARE(QString::fromStdString(w.target()), target);
        postFlips(w, 20);
        w.stop();
        QVERIFY(isLink(link));
        QVERIFY(QFile::exists(target + ".1"));
        QVERIFY(!QFile::exists(link + ".1"));
        bool whole = false;
        QVERIFY(!csvLines(fileBytes(link), &whole).isEmpty());
        QVERIFY(whole);
    }

    void deviceIsWrittenThrough() {
        LogWriter w;
        QVERIFY(w.start("/dev/null", csvOptions()).empty());
        postFlips(w, 5);
        w.stop();
        QVERIFY(w.error().empty());
        QVERIFY(S_ISCHR(modeOf("/dev/null")));
        QCOMPARE(w.linesWritten(), std::uint64_t(6));
    }

    void fifo() {
        QTemporaryDir dir;
        const QString path = dir.filePath("fifo");
        QVERIFY(::mkfifo(path.toLocal8Bit().constData(), 0600) == 0);
        LogWriter w;
        // No reader: an error at once, not a wait.
        QCOMPARE(QString::fromStdString(w.start(path.toStdString(), csvOptions())), QString("no program reads from it"));
        const int reader = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        QVERIFY(w.start(path.toStdString(), csvOptions()).empty());
        postFlips(w, 3);
        w.flush();
        char buf[4096];
        const ssize_t n = ::read(reader, buf, sizeof buf);
        QVERIFY(n > 0);
        bool whole = false;
        const QStringList lines = csvLines(QByteArray(buf, int(n)), &whole);
        QVERIFY(whole);
        QCOMPARE(lines.size(), 5);   // a header, then the lines
        QVERIFY(S_ISFIFO(modeOf(path)));
        // The reader leaves: the log stops, the process lives (SIGPIPE).
        ::close(reader);
        w.post(eventsOf("5000 ans 0000000001", kBase).front());
        w.flush();
        QCOMPARE(QString::fromStdString(w.error()), QString("no program reads from it any more"));
        QVERIFY(!w.running());
        w.stop();
    }

    // A reader that does not keep up: the writer's wait is bounded, the lines
    // that do not fit are dropped and counted, and the queue never blocks post().
    void slowReaderDropsCounted() {
        QTemporaryDir dir;
        const QString path = dir.filePath("fifo");
        QVERIFY(::mkfifo(path.toLocal8Bit().constData(), 0600) == 0);
        const int reader = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
        const int filler = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        QVERIFY(reader >= 0 && filler >= 0);
        const std::string pad(63, 'x');
        while (::write(filler, (pad + "\n").data(), 64) == 64) {
        }
        LogOptions o = csvOptions();
        o.queueLimit = 10;
        o.lineWaitMs = 0;
        LogWriter w;
        QVERIFY(w.start(path.toStdString(), o).empty());
        postFlips(w, 50);
        w.flush();
        QVERIFY(w.eventsDropped() > 0);
        QVERIFY(w.error().empty());
        // Room again: the next line says how many were dropped.
        QByteArray got;
        char buf[65536];
        for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, int(n));
        const std::uint64_t dropped = w.eventsDropped();
        postFlips(w, 1, kBase + 9000, false);
        w.flush();
        for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, int(n));
        const QStringList dropLines = QString::fromUtf8(got).split('\n').filter(",dropped,");
        QCOMPARE(dropLines.size(), 1);
        QCOMPARE(dropLines[0].section(',', 16, 16).toULongLong(), dropped);
        w.stop();
        ::close(filler);
        ::close(reader);
    }

    // Stopping does not wait for a reader that does not read: each line
    // would wait lineWaitMs, and a hundred of them are queued.
    void stopIsBoundedWithStalledReader() {
        QTemporaryDir dir;
        const QString path = dir.filePath("fifo");
        QVERIFY(::mkfifo(path.toLocal8Bit().constData(), 0600) == 0);
        const int reader = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
        const int filler = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        QVERIFY(reader >= 0 && filler >= 0);
        const std::string pad(63, 'x');
        while (::write(filler, (pad + "\n").data(), 64) == 64) {
        }
        LogOptions o = csvOptions();
        o.lineWaitMs = 60000;
        LogWriter w;
        QVERIFY(w.start(path.toStdString(), o).empty());
        postFlips(w, 100);
        QElapsedTimer t;
        t.start();
        w.stop();
        QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(w.eventsDropped() > 0);
        ::close(filler);
        ::close(reader);
    }

    void cannotStart_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("a directory") << "." << "it is a directory";
        QTest::newRow("a missing folder") << "missing/log.csv" << "No such file or directory";
        QTest::newRow("no name") << "" << "no file named";
    }
    void cannotStart() {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString p = path.isEmpty() ? path : dir.filePath(path);
        LogWriter w;
        QCOMPARE(QString::fromStdString(w.start(p.toStdString(), csvOptions())), error);
        QVERIFY(!w.running());
        w.post(eventsOf("0 start").front());   // ignored
        w.flush();
    }

    void noPermission() {
        if (::geteuid() != 0) {
            QTemporaryDir dir;
            QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0500) == 0);
            LogWriter w;
            QCOMPARE(QString::fromStdString(w.start(dir.filePath("a.csv").toStdString(), csvOptions())),
                     QString("Permission denied"));
            ::chmod(dir.path().toLocal8Bit().constData(), 0700);
            return;
        }
        QTemporaryDir dir;   // root's 0700 folder: closed to nobody
        const std::string path = dir.filePath("a.csv").toStdString();
        const int status = runAsNobody([&] {
            LogWriter w;
            return w.start(path, csvOptions()) == "Permission denied" ? 0 : 1;
        });
        if (status == -1) QSKIP("cannot become nobody");
        QCOMPARE(status, 0);
    }

    void fullDevice() {
        LogWriter w;
        std::atomic<int> calls{0};
        std::string told;
        QVERIFY(w.start("/dev/full", csvOptions(), [&](const std::string& e) {
                     told = e;
                     ++calls;
                 }).empty());
        postFlips(w, 5);
        w.flush();
        QCOMPARE(QString::fromStdString(w.error()), QString("No space left on device"));
        QVERIFY(!w.running());
        postFlips(w, 5, kBase + 1000, false);
        w.stop();
        QCOMPARE(calls.load(), 1);
        QCOMPARE(QString::fromStdString(told), QString("No space left on device"));
    }

    // The folder is removed while the log is open: the next lines would go
    // nowhere, so the log stops and says so.
    void removedFolder() {
        QTemporaryDir dir;
        const QString sub = dir.filePath("logs");
        QVERIFY(QDir().mkpath(sub));
        LogWriter w;
        QVERIFY(w.start((sub + "/w.csv").toStdString(), csvOptions()).empty());
        postFlips(w, 2);
        w.flush();
        QVERIFY(w.error().empty());
        QVERIFY(QDir(sub).removeRecursively());
        postFlips(w, 1, kBase + 1000, false);
        w.flush();
        QCOMPARE(QString::fromStdString(w.error()), QString("the file or its folder was removed"));
        QVERIFY(!w.running());
    }

    // Beyond the file size limit: EFBIG, not SIGXFSZ's death; the line cut
    // short by the limit is taken back, the lines before it stay.
    void fileSizeLimit() {
        QTemporaryDir dir;
        const QString path = dir.filePath("limit.csv");
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            struct rlimit rl {2000, 2000};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            ::signal(SIGXFSZ, SIG_DFL);
            LogWriter w;
            if (!w.start(path.toStdString(), csvOptions()).empty()) ::_exit(3);
            postFlips(w, 200);
            w.flush();
            const bool ok = w.error() == "File too large" && !w.running();
            w.stop();
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        QVERIFY(::waitpid(pid, &status, 0) == pid);
        QVERIFY2(WIFEXITED(status), "the writer died");
        QCOMPARE(WEXITSTATUS(status), 0);
        bool whole = false;
        const QByteArray bytes = fileBytes(path);
        const QStringList lines = csvLines(bytes, &whole);
        QVERIFY(whole);
        QVERIFY(bytes.size() <= 2000);
        QVERIFY(bytes.size() > 2000 - 200);   // all that fit
        QVERIFY(lines.size() > 10);
    }

    // A disk that fills up: a tmpfs of 16 KiB, mounted in a mount namespace of
    // a child's own (root only). The log stops with ENOSPC's text and the
    // file holds whole lines, up to where the disk was full.
    void fullDisk() {
        if (::geteuid() != 0) QSKIP("mounting a small tmpfs needs root");
        QTemporaryDir dir;
        const QByteArray mountPoint = dir.path().toLocal8Bit();
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tq38-full", mountPoint.constData(), "tmpfs", 0, "size=16k") != 0)
                ::_exit(77);
            const std::string path = mountPoint.toStdString() + "/full.csv";
            LogWriter w;
            if (!w.start(path, csvOptions()).empty()) ::_exit(3);
            postFlips(w, 2000);
            w.flush();
            const bool stopped = w.error() == "No space left on device" && !w.running();
            w.stop();
            bool whole = false;
            const QStringList lines = csvLines(fileBytes(QString::fromStdString(path)), &whole);
            ::_exit(!stopped ? 1 : !whole ? 2 : lines.size() < 100 ? 4 : 0);
        }
        int status = 0;
        QVERIFY(::waitpid(pid, &status, 0) == pid);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) QSKIP("no mount namespace here");
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // kill -9 at random points of a process that writes as fast as it can:
    // only whole lines are left, the last one included.
    void killNineLeavesWholeLines() {
        QTemporaryDir dir;
        QRandomGenerator rng(QRandomGenerator::global()->generate());
        for (int round = 0; round < 12; ++round) {
            const QString path = dir.filePath(QString("k%1.csv").arg(round));
            int progress[2];
            QVERIFY(::pipe(progress) == 0);
            const pid_t pid = ::fork();
            QVERIFY(pid >= 0);
            if (pid == 0) {
                ::close(progress[0]);
                LogOptions o = csvOptions();
                o.rotation.maxBytes = 4000;   // rotation at random points too
                LogWriter w;
                if (!w.start(path.toStdString(), o).empty()) ::_exit(3);
                w.post(eventsOf("0 start", kBase).front());
                for (int i = 1;; ++i) {
                    Event e;
                    e.timeMs = kBase + i;
                    e.kind = EventKind::Answered;
                    e.states = AllAt(i % 2 ? Level::On : Level::Off);
                    w.post(e);
                    if (i % 16 == 0) {
                        w.flush();
                        if (::write(progress[1], "x", 1) != 1) ::_exit(4);
                    }
                }
            }
            ::close(progress[1]);
            const int ticks = 1 + int(rng.bounded(40));
            char c;
            for (int t = 0; t < ticks; ++t) QVERIFY(::read(progress[0], &c, 1) == 1);
            ::kill(pid, SIGKILL);
            int status = 0;
            QVERIFY(::waitpid(pid, &status, 0) == pid);
            QVERIFY(WIFSIGNALED(status));
            ::close(progress[0]);
            for (const QString& p : {path, path + ".1"}) {
                if (!QFile::exists(p)) continue;
                bool whole = false;
                const QStringList lines = csvLines(fileBytes(p), &whole);
                QVERIFY2(whole, qPrintable(QString("round %1, %2").arg(round).arg(p)));
                QVERIFY(!lines.isEmpty());
            }
        }
    }
};

QTEST_APPLESS_MAIN(TestLogFile)
#include "test_logfile.moc"
