// One scripted module, read by the window's live reading (its record through
// RecordKeeper) and by tq38ctl watch --log, both on simulated time: the two
// logs have the same lines, except for the times. The script goes by rounds
// (each read of the inputs begins one), so that both see the same flips and
// the same silent rounds whatever their timing.
#include "Ctl.h"
#include "FakeClock.h"
#include "FakeCtlClock.h"
#include "FakePortLayer.h"
#include "FrameCodec.h"
#include "LiveReader.h"
#include "RecordKeeper.h"
#include "RequestQueue.h"
#include "SimModule.h"
#include "cComm.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sstream>

namespace {

constexpr int kRounds = 16;

// The module on port 1 at 9600 bit/s and what happens at which round.
struct Scripted {
    FakeClock clock;
    FakePortLayer io;
    SimModule module{1, 0, 0, SimModule::codeForRate(9600)};
    int round = 0;                     // rounds begun
    std::function<void()> afterLast;   // the last round has begun

    Scripted() {
        io.openable.insert(1);
        const ByteArray inputsRead = FrameCodec::GetFrameForHexString("00 03 00 00 00 01");
        io.onWrite = [this, inputsRead](int port, int, const ByteArray& bytes) {
            if (bytes == inputsRead) {
                ++round;
                if (round == 3) module.setInput(2, true);
                if (round == 10) module.setRelay(4, true);
                if (round == 13) module.setInput(2, false);
                if (round == kRounds + 1 && afterLast) afterLast();
            }
            if (round >= 6 && round <= 8) return;   // three silent rounds
            const ByteArray reply = module.handle(bytes);
            clock.at(clock.now() + 10 + reply.size(), [this, port, reply] { io.feed(port, reply); });
        };
    }
};

// The lines of a JSON Lines log without their times.
QStringList withoutTimes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("cannot read ") + path};
    QStringList out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        QJsonObject o = QJsonDocument::fromJson(line).object();
        o.remove(QStringLiteral("time"));
        o.remove(QStringLiteral("duration_ms"));
        out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    return out;
}

QStringList windowLog(const QString& path) {
    Scripted s;
    std::unique_ptr<Timer> pollTimer = s.clock.createTimer();
    cComm comm{s.io, s.clock};
    RequestQueue queue{s.clock, s.clock};
    LiveReader live{queue, s.clock, s.clock};
    RecordKeeper keeper{live, s.clock};
    comm.InitObject(*pollTimer);
    queue.setComm(&comm);
    queue.watchPolling(*pollTimer);
    if (comm.OpenComm(1, 9600) != 0) return {QStringLiteral("the port does not open")};
    const QString why = keeper.startLog(path);
    if (!why.isEmpty()) return {why};
    bool done = false;
    s.afterLast = [&] { done = true; };
    live.start();
    for (int i = 0; i < 100000 && !done; ++i) s.clock.advance(1);
    live.stop();
    keeper.stopLog();
    return withoutTimes(path);
}

QStringList watchLog(const QString& path) {
    Scripted s;
    FakeCtlClock ctlClock{s.clock};
    volatile std::sig_atomic_t stop = 0;
    s.afterLast = [&] { stop = 1; };
    ctl::Options o;
    std::string error;
    if (!ctl::ParseArgs({"--port", "COM1", "watch", "--log", path.toStdString()}, o, error))
        return {QString::fromStdString(error)};
    ctl::Target t;
    t.io = &s.io;
    t.port = 1;
    t.label = "COM1";
    t.stop = &stop;
    std::ostringstream out, err;
    const int rc = ctl::Run(o, t, ctlClock, out, err);
    if (rc != 0) return {QString::fromStdString(err.str())};
    return withoutTimes(path);
}

}   // namespace

class TestSameRecord : public QObject {
    Q_OBJECT
private slots:
    void sameLines();
};

void TestSameRecord::sameLines() {
    QTemporaryDir dir;
    const QStringList window = windowLog(dir.filePath(QStringLiteral("window.jsonl")));
    const QStringList watch = watchLog(dir.filePath(QStringLiteral("watch.jsonl")));
    QCOMPARE(window, watch);
    // And they are what the script did: the start, IN2 on, three failed rounds, RY4 on, IN2 off, the stop.
    QStringList events;
    for (const QString& l : window) events << QJsonDocument::fromJson(l.toUtf8()).object()["event"].toString();
    QCOMPARE(events, (QStringList{"start", "state", "change", "failed", "failed_end", "change", "change", "stop"}));
    QVERIFY2(window[0].contains("\"endpoint\":\"COM1\""), qPrintable(window[0]));
    QVERIFY2(window[4].contains("\"count\":3"), qPrintable(window[4]));
}

QTEST_MAIN(TestSameRecord)
#include "test_samerecord.moc"
