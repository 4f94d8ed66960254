// tq38ctl watch on simulated time: the lines it prints for changes of the
// inputs and relays and when, the poll's reads, its ends (duration, count,
// Ctrl+C, a module that stops answering), JSON Lines, and a port that is not
// there yet when the watch starts.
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
#include <streambuf>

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
    // Faults: answer n (from 0) comes lateMs late; a reply changed before it is sent.
    std::function<bool(int n)> late;
    std::uint64_t lateMs = 300;
    std::function<void(const ByteArray& request, ByteArray& reply)> alter;
    std::uint64_t lineFreeAt = 0;
    int answers = 0;
    std::ostream* out = nullptr;   // standard output instead of a string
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
            ByteArray reply =
                several && singleReadsOnly ? FrameCodec::GetFrameForHexString("00 83 02") : module.handle(bytes);
            if (alter) alter(bytes, reply);
            // One answer at a time on the line: a late answer holds up the ones after it.
            std::uint64_t due = clock.now() + replyDelay + (late && late(answers) ? lateMs : 0);
            due = std::max(due, lineFreeAt);
            lineFreeAt = due + 1 + reply.size();   // about a ms a byte at 9600 bit/s
            ++answers;
            clock.at(due, [this, port, reply] { io.feed(port, reply); });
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
        std::ostringstream text, err;
        const int rc = ctl::Run(o, t, ctlClock, out ? *out : text, err);
        return {rc, QString::fromStdString(text.str()).split('\n', Qt::SkipEmptyParts), err.str()};
    }
};

// A standard output that takes lines until it is full (as /dev/full is at once).
class FullOutput : public std::streambuf {
public:
    explicit FullOutput(std::size_t room) : m_room(room) {}
    std::size_t taken = 0;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (taken >= m_room) return traits_type::eof();
        ++taken;
        return c;
    }

private:
    std::size_t m_room;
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
    void lateAnswersAreNoChanges_data();
    void lateAnswersAreNoChanges();
    void impossibleValuesFailThePoll_data();
    void impossibleValuesFailThePoll();
    void silentAtTheEnd();
    void outputCannotBeWritten();
    void deviceGoneNamesThePort();
    void portNotThereAtStart_data();
    void portNotThereAtStart();
    void fractionalDuration_data();
    void fractionalDuration();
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
    QTest::newRow("log format without log") << QStringList{"--log-format", "csv"} << "--log-format needs --log FILE";
    QTest::newRow("log keep without log") << QStringList{"--log-keep", "3"} << "--log-keep needs --log FILE";
    QTest::newRow("log format unknown") << QStringList{"--log", "w.csv", "--log-format", "xml"}
                                        << "--log-format xml: give csv or jsonl";
    QTest::newRow("log in a missing folder") << QStringList{"--log", "/nonexistent-tq38/w.csv"}
                                             << "watch: --log /nonexistent-tq38/w.csv: ";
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

// A late answer is never a change: in one-register mode every read has an
// answer of the same shape, and a late one would pass for the next read's.
// The module's state never changes.
void TestWatch::lateAnswersAreNoChanges_data() {
    QTest::addColumn<bool>("relay6Refused");   // the module refuses reading relay 6 (and so the block read)
    QTest::addColumn<int>("everyNth");         // every n-th answer is late
    QTest::addColumn<int>("exit");
    QTest::newRow("relay 6 refused, a late answer in seven") << true << 7 << 1;
    QTest::newRow("relay 6 refused, a late answer in three") << true << 3 << 1;
    QTest::newRow("block reads refused, a late answer in 23") << false << 23 << 0;
    QTest::newRow("block reads refused, a late answer in eleven") << false << 11 << 0;
}

void TestWatch::lateAnswersAreNoChanges() {
    QFETCH(bool, relay6Refused);
    QFETCH(int, everyNth);
    QFETCH(int, exit);
    Bench b;
    if (relay6Refused) b.module.setFailingRegister(0x41, 0x02);
    else b.singleReadsOnly = true;
    // A state in which an answer credited to the next read shows as a change.
    b.module.setInput(2, true);
    b.module.setRelay(1, true);
    b.module.setRelay(4, true);
    b.late = [everyNth](int n) { return n % everyNth == everyNth - 1; };
    const auto r = b.run({"--duration", "15"});
    QVERIFY2(r.exit == exit, qPrintable(r.lines.join('\n') + QString::fromStdString(r.err)));
    QVERIFY2(r.lines.last().contains(" 0 changes seen, "), qPrintable(r.lines.join('\n')));
    const int polls = r.lines.last().section(", ", 1, 1).section(' ', 0, 0).toInt();
    const int failed = r.lines.last().section(", ", 2, 2).section(' ', 0, 0).toInt();
    if (exit == 1) {
        QCOMPARE(r.lines.size(), 1);   // never a whole state: no start line
        QCOMPARE(failed, polls);
        QVERIFY2(r.err.find("no poll succeeded") != std::string::npos, r.err.c_str());
    } else {
        QCOMPARE(r.lines.size(), 2);
        QCOMPARE(r.lines.first().mid(13), QString("IN1 off IN2 on IN3 off IN4 off RY1 on RY2 off RY3 off RY4 on "
                                                  "RY5 off RY6 off"));
        QVERIFY2(failed > 0 && failed < polls, qPrintable(r.lines.last()));
    }
}

// A value that relay N get or input all calls impossible fails the poll: it is
// never a state.
void TestWatch::impossibleValuesFailThePoll_data() {
    QTest::addColumn<int>("reg");     // the register whose value is changed
    QTest::addColumn<int>("value");
    QTest::newRow("relay 3 reads 2") << 0x3E << 2;
    QTest::newRow("relay 1 reads 0x100") << 0x3C << 0x100;
    QTest::newRow("input bit beyond the four inputs") << 0x00 << 0x10;
}

void TestWatch::impossibleValuesFailThePoll() {
    QFETCH(int, reg);
    QFETCH(int, value);
    Bench b;
    b.alter = [reg, value](const ByteArray& request, ByteArray& reply) {
        if (reply.size() < 5 || reply[1] != 0x03) return;
        const int first = (request[2] << 8) | request[3];
        const int at = reg - first;
        if (at < 0 || at >= request[5]) return;
        reply[3 + 2 * at] = static_cast<std::uint8_t>(value >> 8);
        reply[4 + 2 * at] = static_cast<std::uint8_t>(value & 0xFF);
        reply = FrameCodec::GetFrameForHexString(
            FrameCodec::GetHEXString(ByteArray(reply.begin(), reply.end() - 2)).c_str());
    };
    const auto r = b.run({"--duration", "1"});
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.lines.size(), 1);   // the summary only
    const int polls = r.lines.last().section(", ", 1, 1).section(' ', 0, 0).toInt();
    QVERIFY(polls > 3);
    QVERIFY2(r.lines.last().endsWith(QString(", %1 polls, %1 failed").arg(polls)), qPrintable(r.lines.last()));
    QCOMPARE(QString::fromStdString(r.err).count('\n'), 1);
}

// A module silent at the end, for less than the silence bound: exit 1.
void TestWatch::silentAtTheEnd() {
    Bench b;
    b.at(1200, [&b] { b.alive = false; });
    const auto r = b.run({"--duration", "2"});
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.lines.size(), 2);
    QVERIFY(!r.lines.last().endsWith(", 0 failed"));
    QVERIFY2(r.err.find("COM1") != std::string::npos, r.err.c_str());
}

// Standard output that cannot be written ends the watch at once with exit 2.
void TestWatch::outputCannotBeWritten() {
    Bench b;
    FullOutput full(0);
    std::ostream out(&full);
    b.out = &out;
    const auto r = b.run({"--duration", "60"});
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.find("cannot write the output") != std::string::npos, r.err.c_str());
    QVERIFY(b.clock.now() - b.begins < 1000);
    QVERIFY(b.io.writes(1).size() <= 2);
}

// A serial device that goes away ends the watch with exit 1, naming the port.
void TestWatch::deviceGoneNamesThePort() {
    Bench b;
    b.at(300, [&b] {
        b.io.failOp["write"] = SIO_HANGUP;
        b.io.failOp["read"] = SIO_HANGUP;
    });
    const auto r = b.run({"--duration", "5"});
    QCOMPARE(r.exit, 1);
    QVERIFY2(r.err.find("COM1") != std::string::npos, r.err.c_str());
    QVERIFY(b.clock.now() - b.begins < 500);
}

// The port does not open at the start (the adapter not plugged in yet). With
// --reconnect the watch begins offline, tries the port once a second and
// starts once it opens; Ctrl+C ends it as always; its duration ends it with
// exit 1 while it is still offline. Without --reconnect, or at a rate the
// port cannot run at, it is the usual error at once. Times from the start.
void TestWatch::portNotThereAtStart_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("plugAt");   // -1: never
    QTest::addColumn<int>("stopAt");   // Ctrl+C; -1: never
    QTest::addColumn<int>("exit");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("opens");   // open attempts
    QTest::newRow("plugged in after 2.5 s") << QStringList{"--reconnect"} << 2500 << 5000 << 0
                                           << QStringList{"offline", "reconnect", "start", "change", "summary"} << 4;
    QTest::newRow("Ctrl+C while offline")
        << QStringList{"--reconnect"} << -1 << 3500 << 0 << QStringList{"offline", "summary"} << 4;
    QTest::newRow("duration ends offline")
        << QStringList{"--reconnect", "--duration", "3"} << -1 << -1 << 1 << QStringList{"offline", "summary"} << 3;
    QTest::newRow("without --reconnect") << QStringList{} << 500 << -1 << int(ctl::ExitUsage) << QStringList{} << 1;
    QTest::newRow("a rate the port cannot run at")
        << QStringList{"--reconnect", "--baud", "12345"} << 500 << -1 << int(ctl::ExitUsage) << QStringList{} << 0;
}

void TestWatch::portNotThereAtStart() {
    QFETCH(QStringList, args);
    QFETCH(int, plugAt);
    QFETCH(int, stopAt);
    QFETCH(int, exit);
    QFETCH(QStringList, events);
    QFETCH(int, opens);
    Bench b;
    b.io.openable.clear();
    if (plugAt >= 0) b.clock.at(plugAt, [&b] { b.io.openable.insert(1); });
    b.clock.at(4000, [&b] { b.module.setInput(2, true); });
    if (stopAt >= 0) b.clock.at(stopAt, [&b] { b.stop = 1; });
    const auto r = b.run(args + QStringList{"--json"});
    QCOMPARE(r.exit, exit);
    QStringList seen;
    for (const QString& line : r.lines) seen << QJsonDocument::fromJson(line.toUtf8()).object()["event"].toString();
    QCOMPARE(seen, events);
    QCOMPARE(b.io.count("open", 1), opens);
    if (events.isEmpty()) {
        QCOMPARE(QString::fromStdString(r.err).count('\n'), 1);
        return;
    }
    const QJsonObject offline = QJsonDocument::fromJson(r.lines[0].toUtf8()).object();
    QVERIFY2(offline["error"].toString().contains("COM1"), qPrintable(r.lines[0]));
    QCOMPARE(msOf(offline["time"].toString()), msOf(QJsonDocument::fromJson(r.lines.last().toUtf8()).object()["time"].toString()) -
                                                   QJsonDocument::fromJson(r.lines.last().toUtf8()).object()["ms"].toInt());
    if (plugAt >= 0) {
        const QJsonObject back = QJsonDocument::fromJson(r.lines[1].toUtf8()).object();
        QCOMPARE(back["offline_ms"].toInt(), 3000);   // the third try after the first
        const QJsonObject change = QJsonDocument::fromJson(r.lines[3].toUtf8()).object();
        QCOMPARE(change["channel"].toString(), QString("IN2"));
    } else {
        QCOMPARE(b.io.writes(1).size(), std::size_t(0));
    }
    if (exit == 1) QVERIFY2(r.err.find("COM1 offline since") != std::string::npos, r.err.c_str());
    else QVERIFY2(r.err.empty(), r.err.c_str());
    if (stopAt >= 0) QVERIFY(b.clock.now() >= std::uint64_t(stopAt) && b.clock.now() <= std::uint64_t(stopAt) + 100);
}

// --duration takes fractional seconds.
void TestWatch::fractionalDuration_data() {
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<int>("ms");
    QTest::newRow("2.5") << "2.5" << 2500;
    QTest::newRow("0.5") << "0.5" << 500;
    QTest::newRow("0.25") << "0.25" << 250;
    QTest::newRow("3") << "3" << 3000;
}

void TestWatch::fractionalDuration() {
    QFETCH(QString, seconds);
    QFETCH(int, ms);
    Bench b;
    const auto r = b.run({"--duration", seconds});
    QVERIFY2(r.exit == 0, r.err.c_str());
    // The poll under way at the end is finished: within a poll of the duration.
    const std::uint64_t took = b.clock.now() - b.begins;
    QVERIFY2(took >= std::uint64_t(ms) && took < std::uint64_t(ms) + 50, qPrintable(QString::number(took)));
    QVERIFY(r.lines.last().startsWith(QString("watch ended after %1 s").arg(double(took) / 1000.0, 0, 'f', 3)));
}

QTEST_GUILESS_MAIN(TestWatch)
#include "test_watch.moc"
