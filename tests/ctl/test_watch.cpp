// tq38ctl watch on simulated time: the lines it prints for changes of the
// inputs and relays and when, the poll's reads, its ends (duration, count,
// Ctrl+C, a module that stops answering) and JSON Lines.
#include "Ctl.h"
#include "CtlWatch.h"
#include "FakeClock.h"
#include "FakeCtlClock.h"
#include "FakePortLayer.h"
#include "SimModule.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sstream>

namespace {

// A module on port 1 at 9600 bit/s answering after replyDelay ms while it is
// alive; a module that refuses reads of several registers when told to.
struct Bench {
    FakeClock clock;
    FakeCtlClock ctlClock{clock};
    FakePortLayer io;
    SimModule module{1, 0, 0, SimModule::codeForRate(9600)};
    std::uint64_t replyDelay = 10;
    bool alive = true;
    bool singleReadsOnly = false;
    volatile std::sig_atomic_t stop = 0;
    // The watch begins once the line has been quiet after the open (a read's
    // default timeout): the times below count from there.
    const std::uint64_t begins = static_cast<std::uint64_t>(
        ctl::CtlLink::DefaultTimeoutMs(FrameCodec::GetFrameForHexString("00 03 00 00 00 01"), 9600));
    void at(std::uint64_t ms, std::function<void()> fn) { clock.at(begins + ms, std::move(fn)); }

    Bench() {
        io.openable.insert(1);
        io.onWrite = [this](int port, int, const ByteArray& bytes) {
            if (!alive) return;
            const bool several = bytes.size() == 8 && bytes[1] == 0x03 && bytes[5] > 1;
            const ByteArray reply =
                several && singleReadsOnly ? FrameCodec::GetFrameForHexString("00 83 02") : module.handle(bytes);
            clock.at(clock.now() + replyDelay, [this, port, reply] { io.feed(port, reply); });
        };
    }

    struct Result {
        int exit;
        QStringList lines;   // standard output
        std::string err;
    };
    Result run(const QStringList& args) {
        std::vector<std::string> a{"--port", "COM1", "watch"};
        for (const auto& s : args) a.push_back(s.toStdString());
        ctl::Options o;
        std::string error;
        if (!ctl::ParseArgs(a, o, error)) return {ctl::ExitUsage, {}, error};
        ctl::Target t;
        t.io = &io;
        t.port = 1;
        t.label = "COM1";
        t.stop = &stop;
        std::ostringstream out, err;
        const int rc = ctl::Run(o, t, ctlClock, out, err);
        return {rc, QString::fromStdString(out.str()).split('\n', Qt::SkipEmptyParts), err.str()};
    }
};

// "14:03:27.512 ..." -> milliseconds of the day.
int msOf(const QString& line) {
    const QTime t = QTime::fromString(line.left(12), "HH:mm:ss.zzz");
    return t.isValid() ? t.msecsSinceStartOfDay() : -1;
}

// A change made on the module at a moment of simulated time.
struct Flip {
    int atMs;
    QString what;   // "IN2 on", "RY4 off"
};

}   // namespace

Q_DECLARE_METATYPE(QList<Flip>)

class TestWatch : public QObject {
    Q_OBJECT
private slots:
    void defaultInterval_data();
    void defaultInterval();
    void changesSeen_data();
    void changesSeen();
    void countEnds();
    void stopEndsCleanly();
    void silentModuleEnds_data();
    void silentModuleEnds();
    void singleReadsWhenBlockRefused();
    void jsonLines();
    void usageErrors_data();
    void usageErrors();
    void portDoesNotOpen();
};

void TestWatch::defaultInterval_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("block");
    QTest::addColumn<int>("interval");
    // Twice the wire time of a poll: 15 + 25 bytes at 9600 bit/s take 16 + 27 ms.
    QTest::newRow("9600") << 9600 << true << 86;
    QTest::newRow("9600, one relay a read") << 9600 << false << 2 * (16 + 6 * 16);
    QTest::newRow("1200") << 1200 << true << 2 * (125 + 209);
    QTest::newRow("115200: the floor") << 115200 << true << ctl::kWatchMinIntervalMs;
}

void TestWatch::defaultInterval() {
    QFETCH(int, rate);
    QFETCH(bool, block);
    QFETCH(int, interval);
    QCOMPARE(ctl::WatchDefaultIntervalMs(rate, block), interval);
}

// Every change is printed once, with the time of the poll that saw it,
// within one interval and a poll after the flip.
void TestWatch::changesSeen_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<Flip>>("flips");
    QTest::addColumn<int>("interval");
    QTest::newRow("a 200 ms pulse at the default interval")
        << QStringList{"--duration", "1"} << QList<Flip>{{300, "IN2 on"}, {500, "IN2 off"}} << 86;
    QTest::newRow("relays and inputs") << QStringList{"--duration", "2", "--interval", "250"}
                                       << QList<Flip>{{100, "RY6 on"}, {700, "IN4 on"}, {1300, "RY1 on"}} << 250;
    QTest::newRow("two at once") << QStringList{"--duration", "1", "--interval", "100"}
                                 << QList<Flip>{{420, "IN1 on"}, {420, "RY3 on"}} << 100;
}

void TestWatch::changesSeen() {
    QFETCH(QStringList, args);
    QFETCH(QList<Flip>, flips);
    QFETCH(int, interval);
    Bench b;
    b.module.setRelay(2, true);
    for (const Flip& f : flips) {
        b.at(f.atMs, [&b, f] {
            const bool on = f.what.endsWith(" on");
            const int n = f.what.mid(2, 1).toInt();
            if (f.what.startsWith("IN")) b.module.setInput(n, on);
            else b.module.setRelay(n, on);
        });
    }
    const auto r = b.run(args);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.lines.size(), flips.size() + 2);
    QCOMPARE(r.lines.first().mid(13), QString("IN1 off IN2 off IN3 off IN4 off RY1 off RY2 on RY3 off RY4 off RY5 off "
                                              "RY6 off"));
    const int start = msOf(r.lines.first()) - 2 * static_cast<int>(b.replyDelay);   // the first poll's two answers
    const int pollMs = 2 * static_cast<int>(b.replyDelay) + 30;   // two answers and their wire time, about
    for (int i = 0; i < flips.size(); ++i) {
        const QString& line = r.lines[i + 1];
        QCOMPARE(line.mid(13), flips[i].what);
        const int seen = msOf(line) - start;
        QVERIFY2(seen > flips[i].atMs && seen <= flips[i].atMs + interval + pollMs,
                 qPrintable(QString("flip at %1 ms, seen at %2 ms").arg(flips[i].atMs).arg(seen)));
    }
    const int seconds = args[1].toInt();
    QCOMPARE(b.clock.now() - b.begins, std::uint64_t(1000 * seconds));
    QVERIFY2(r.lines.last().startsWith(
                 QString("watch ended after %1.000 s: %2 changes seen, ").arg(seconds).arg(flips.size())),
             qPrintable(r.lines.last()));
    QVERIFY(r.lines.last().endsWith(", 0 failed"));
    QCOMPARE(int(b.io.writes(1).size()), 2 * r.lines.last().section(", ", 1, 1).section(' ', 0, 0).toInt());
}

void TestWatch::countEnds() {
    Bench b;
    for (int i = 1; i <= 4; ++i) b.at(200 * i, [&b, i] { b.module.setInput(i, true); });
    const auto r = b.run({"--count", "2", "--interval", "50"});
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.lines.size(), 4);
    QCOMPARE(r.lines[2].mid(13), QString("IN2 on"));
    QVERIFY(b.clock.now() - b.begins < 500);   // ended at the second change
}

// Ctrl+C: the poll under way ends, then the summary, exit 0.
void TestWatch::stopEndsCleanly() {
    Bench b;
    b.at(700, [&b] { b.stop = 1; });
    const auto r = b.run({});
    QCOMPARE(r.exit, 0);
    QVERIFY(r.err.empty());
    QVERIFY(b.clock.now() - b.begins >= 700 && b.clock.now() - b.begins <= 700 + 86);
    QCOMPARE(r.lines.size(), 2);
    QVERIFY(r.lines.last().startsWith("watch ended after 0.7"));
}

// A module that stops answering ends the watch with exit 1 after the bound,
// naming the time it was last heard; a short silence does not.
void TestWatch::silentModuleEnds_data() {
    QTest::addColumn<int>("silentFrom");
    QTest::addColumn<int>("silentFor");   // 0: for good
    QTest::addColumn<int>("exit");
    QTest::newRow("for good") << 500 << 0 << 1;
    QTest::newRow("for a second") << 500 << 1000 << 0;
    QTest::newRow("never answers") << 0 << 0 << 1;
}

void TestWatch::silentModuleEnds() {
    QFETCH(int, silentFrom);
    QFETCH(int, silentFor);
    QFETCH(int, exit);
    Bench b;
    b.alive = silentFrom > 0;
    b.at(silentFrom, [&b] { b.alive = false; });
    if (silentFor > 0) b.at(silentFrom + silentFor, [&b] { b.alive = true; });
    const auto r = b.run({"--duration", "5"});
    QCOMPARE(r.exit, exit);
    QVERIFY(r.lines.last().startsWith("watch ended after "));
    if (exit == 0) {
        QVERIFY(!r.lines.last().endsWith(", 0 failed"));
        return;
    }
    QCOMPARE(QString::fromStdString(r.err).count('\n'), 1);
    QVERIFY2(r.err.find("no answer from the module for ") != std::string::npos, r.err.c_str());
    if (silentFrom == 0) {
        QVERIFY2(r.err.find("not heard since the watch began at " + r.lines.last().left(0).toStdString()) !=
                     std::string::npos,
                 r.err.c_str());
        QCOMPARE(r.lines.size(), 1);   // no state to show
        return;
    }
    // Last heard: the last answer before the silence, within a poll of it.
    const auto at = r.err.find("last heard at ");
    QVERIFY2(at != std::string::npos, r.err.c_str());
    const int heard = msOf(QString::fromStdString(r.err.substr(at + 14, 12))) - msOf(r.lines.first());
    QVERIFY2(heard > silentFrom - 86 - 50 && heard <= silentFrom, qPrintable(QString::number(heard)));
    const std::uint64_t ended = b.clock.now() - b.begins;
    QVERIFY(ended > std::uint64_t(silentFrom + ctl::kWatchSilenceMs) && ended < std::uint64_t(silentFrom + 3000));
}

void TestWatch::singleReadsWhenBlockRefused() {
    Bench b;
    b.singleReadsOnly = true;
    b.module.setRelay(5, true);
    b.at(400, [&b] { b.module.setRelay(5, false); });
    const auto r = b.run({"--duration", "1"});
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.lines.size(), 3);
    QVERIFY(r.lines[0].contains("RY5 on RY6 off"));
    QCOMPARE(r.lines[1].mid(13), QString("RY5 off"));
    // One refused block read, then seven reads a poll; the polls make room for them.
    const int polls = r.lines.last().section(", ", 1, 1).section(' ', 0, 0).toInt();
    QCOMPARE(int(b.io.writes(1).size()), 2 + 6 + 7 * (polls - 1));
    QVERIFY(polls <= 1000 / ctl::WatchDefaultIntervalMs(9600, false) + 1);
}

void TestWatch::jsonLines() {
    Bench b;
    b.at(300, [&b] { b.module.setInput(3, true); });
    const auto r = b.run({"--duration", "1", "--json"});
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.lines.size(), 3);
    QStringList events;
    for (const QString& line : r.lines) {
        QJsonParseError e{};
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8(), &e).object();
        QCOMPARE(e.error, QJsonParseError::NoError);
        QVERIFY(msOf(o["time"].toString()) >= 0);
        events << o["event"].toString();
    }
    QCOMPARE(events, (QStringList{"start", "change", "summary"}));
    const QJsonObject start = QJsonDocument::fromJson(r.lines[0].toUtf8()).object();
    QCOMPARE(start["state"].toObject().size(), 10);
    QCOMPARE(start["state"].toObject()["IN3"].toString(), QString("off"));
    const QJsonObject change = QJsonDocument::fromJson(r.lines[1].toUtf8()).object();
    QCOMPARE(change["channel"].toString(), QString("IN3"));
    QCOMPARE(change["state"].toString(), QString("on"));
    const QJsonObject summary = QJsonDocument::fromJson(r.lines[2].toUtf8()).object();
    QCOMPARE(summary["changes"].toInt(), 1);
    QCOMPARE(summary["failed_polls"].toInt(), 0);
    QCOMPARE(summary["exit"].toInt(), 0);
    QCOMPARE(summary["ms"].toInt(), 1000);
}

void TestWatch::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("both ends") << QStringList{"--duration", "1", "--count", "2"} << "exclude each other";
    QTest::newRow("interval 0") << QStringList{"--interval", "0"} << "--interval 0: give milliseconds";
    QTest::newRow("argument") << QStringList{"5"} << "usage: watch";
    QTest::newRow("interval with relay") << QStringList{"--interval", "50", "relay"} << "";
}

void TestWatch::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    Bench b;
    const auto r = b.run(args);
    QCOMPARE(r.exit, int(ctl::ExitUsage));
    QVERIFY2(QString::fromStdString(r.err).contains(error), r.err.c_str());
    QCOMPARE(b.io.writes(1).size(), std::size_t(0));
    QVERIFY(r.lines.isEmpty());
}

// A port that does not open: one line on the error stream, nothing on standard output, also with --json.
void TestWatch::portDoesNotOpen() {
    Bench b;
    b.io.openable.clear();
    const auto r = b.run({"--json"});
    QCOMPARE(r.exit, int(ctl::ExitUsage));
    QVERIFY(r.lines.isEmpty());
    QCOMPARE(QString::fromStdString(r.err).count('\n'), 1);
}

QTEST_GUILESS_MAIN(TestWatch)
#include "test_watch.moc"
