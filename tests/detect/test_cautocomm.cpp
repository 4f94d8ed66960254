// cAutoComm on simulated time: a real cComm over the in-memory port layer,
// the pacing timer and the polling timer from one fake clock, and the clock's
// pump as "let pending events run".
#include "Bytes.h"
#include "CommandSet.h"
#include "FakeClock.h"
#include "FakePortLayer.h"
#include "FrameCodec.h"
#include "LayerModules.h"
#include "SearchPlan.h"
#include "cAutoComm.h"
#include "cComm.h"

#include <QPointer>
#include <QtTest>

#include <map>
#include <memory>

Q_DECLARE_METATYPE(ByteArray)

namespace {

const ByteArray kProbe = requestFrame(CommandSet::Command::Probe);

ByteArray moduleAnswer() { return FrameCodec::GetFrameForHexString("00 03 0A 00 00 00 01 00 00 00 0C 00 00"); }

QString fmtStart(int p, int r) { return QStringLiteral("S %1 %2").arg(p).arg(r); }
QString fmtEnd(int p, int r, bool ok) { return QStringLiteral("E %1 %2 %3").arg(p).arg(r).arg(ok ? 1 : 0); }

// The window side of a search: clock, port layer, port object, the main
// window's Timer1 and polling timer, and a detector with its events logged.
struct Rig {
    FakeClock clock;
    FakePortLayer io;
    std::unique_ptr<FakeTimer> timer1;   // the reply timer, lent as pacing timer
    std::unique_ptr<FakeTimer> pollTimer;
    std::unique_ptr<cComm> comm;
    QPointer<cAutoComm> det;
    QStringList log;
    std::vector<std::uint64_t> logTime;   // clock time of each log entry
    // What listeners do, set by the tests before start().
    std::function<void(ByteArray&, bool&)> onRecv;
    std::function<void()> onAllOK;
    std::function<void()> onStart;
    std::function<void()> onPump;   // runs inside the detector's "let pending events run"
    std::function<void(int, int, bool)> onEnd;

    // What answers the probes: fixed bytes on a port at a rate, some time after the probe's write.
    LayerModules modules{io, clock};

    Rig() {
        timer1 = clock.createFakeTimer();
        pollTimer = clock.createFakeTimer();
        timer1->setInterval(300);
        comm = std::make_unique<cComm>(io, clock);
        comm->InitObject(*pollTimer);
        det = new cAutoComm([this] {
            clock.pump();
            if (onPump) onPump();
        });
        bindLog(det);
    }
    ~Rig() { delete det.data(); }

    void add(const QString& s) {
        log << s;
        logTime.push_back(clock.now());
    }
    void bindLog(cAutoComm* d) {
        QObject::connect(d, &cAutoComm::StartDetect, d, [this](int p, int r) {
            add(fmtStart(p, r));
            if (onStart) onStart();
        });
        QObject::connect(d, &cAutoComm::EndDetect, d, [this](int p, int r, bool ok) {
            add(fmtEnd(p, r, ok));
            if (onEnd) onEnd(p, r, ok);
        });
        QObject::connect(d, &cAutoComm::RecvData, d, [this, d](ByteArray& data, bool& cont) {
            add(QStringLiteral("R %1").arg(QString::fromStdString(d->GetHEXString(data))));
            if (onRecv) onRecv(data, cont);
        });
        QObject::connect(d, &cAutoComm::AllOK, d, [this] {
            add(QStringLiteral("A"));
            if (onAllOK) onAllOK();
        });
    }
    void start() {
        det->InitComm(*comm, *timer1, kProbe);
        det->StartAutoDetect();
    }
    // Runs the clock until AllOK was logged, at most limitMs.
    bool runToEnd(std::uint64_t limitMs = 60000) {
        const std::uint64_t end = clock.now() + limitMs;
        while (clock.now() < end) {
            clock.advance(10);
            if (!log.isEmpty() && log.last() == QLatin1String("A")) return true;
        }
        return false;
    }
    std::uint64_t timeOf(const QString& entry) const {
        const int i = log.indexOf(entry);
        return i < 0 ? ~0ull : logTime[static_cast<std::size_t>(i)];
    }
};

const std::vector<int>& kRates = SearchPlan::Rates();

// The events of probing every rate of an opening port without an answer.
QStringList silentPort(int port, int upToRate = 0) {
    QStringList out;
    for (int r : kRates) {
        out << fmtStart(port, r);
        if (r == upToRate) return out;
        out << fmtEnd(port, r, false);
    }
    return out;
}

QStringList missingPorts(int from, int to) {
    QStringList out;
    for (int p = from; p <= to; ++p) out << fmtStart(p, 300) << fmtEnd(p, 300, false);
    return out;
}

}   // namespace

class TestCAutoComm : public QObject {
    Q_OBJECT
private slots:
    void baudListAndFreshState();
    void initCommPreparesPortAndTimer();
    void noPortOpens();
    void answerAtPort1At300();
    void continueScanGoesOn();
    void anyAnnouncedBytesCountAsAnswer_data();
    void anyAnnouncedBytesCountAsAnswer();
    void onSendChangesNothing();
    void releaseInsideAllOK();
    void boundAfterAllOKTakesBytesUntilReleased();
    void releaseMidTick_data();
    void releaseMidTick();
    void refusedRateDoesNotEndPort_data();
    void refusedRateDoesNotEndPort();
    void lateAnswerCreditedToItsProbe_data();
    void lateAnswerCreditedToItsProbe();
    void staleBytesDiscardedAtProbeStart();
    void onCommWithoutBytesIgnored();
    void awaitTimes_data();
    void awaitTimes();
    void awaitTimeRoundsHalfToEven();
    void pacingOfSilentPort();
    void windowTickListenerBoundFirst();
    void destructorUnbinds();
};

void TestCAutoComm::baudListAndFreshState() {
    cAutoComm d([] {});
    QCOMPARE(d.BaudList(), kRates);
    QCOMPARE(d.State(), cAutoComm::Idle);
    QCOMPARE(d.ComPort(), 0);
    QCOMPARE(d.BaudIndex(), -1);
    QCOMPARE(d.Baudrate(), 0);
    QCOMPARE(d.GetHEXString(kProbe), std::string("00 03 00 00 00 05 84 18"));
    QVERIFY(d.CheckCRC(kProbe, 8));
    std::uint8_t lo = 0, hi = 0;
    d.GetCRC(kProbe, 6, lo, hi);
    QCOMPARE(int(lo), 0x84);
    QCOMPARE(int(hi), 0x18);
    QCOMPARE(d.GetByteArrForHexString("00 03 00 00 00 05 84 18", " "), kProbe);
}

void TestCAutoComm::initCommPreparesPortAndTimer() {
    Rig rig;
    rig.io.openable = {3};
    QVERIFY(rig.comm->OpenComm(3, 9600) == 0);
    rig.timer1->rearm(777);
    rig.io.clearCalls();
    rig.det->InitComm(*rig.comm, *rig.timer1, kProbe);
    QVERIFY(!rig.comm->PortOpen());
    QCOMPARE(rig.io.count("close", 3), 1);
    QVERIFY(!rig.timer1->isEnabled());
    QCOMPARE(rig.timer1->interval(), 300);
    QCOMPARE(rig.det->State(), cAutoComm::Idle);
    rig.clock.advance(1000);
    QVERIFY(rig.log.isEmpty());   // Idle: nothing until StartAutoDetect

    rig.det->StartAutoDetect();
    QCOMPARE(rig.det->State(), cAutoComm::ProbeNext);
    QVERIFY(rig.timer1->isEnabled());
    rig.clock.advance(299);
    QVERIFY(rig.log.isEmpty());
    rig.clock.advance(1);
    QCOMPARE(rig.log.value(0), fmtStart(1, 300));
}

void TestCAutoComm::noPortOpens() {
    Rig rig;
    QVector<int> stateAtEnd;
    rig.onEnd = [&](int, int, bool) { stateAtEnd << rig.det->State(); };
    rig.start();
    QVERIFY(rig.runToEnd());
    QCOMPARE(rig.log, missingPorts(1, 16) << QStringLiteral("A"));
    QCOMPARE(rig.io.count("write"), 0);
    QVERIFY(!rig.timer1->isEnabled());
    QCOMPARE(rig.timer1->interval(), 10);
    QCOMPARE(rig.det->ComPort(), 17);
    QCOMPARE(rig.det->State(), cAutoComm::ProbeNext);
    // One 300 ms start, then one 10 ms step per port.
    QCOMPARE(rig.timeOf(QStringLiteral("A")), std::uint64_t(300 + 16 * 10));
    QCOMPARE(rig.timeOf(fmtStart(2, 300)), std::uint64_t(310));
    for (int s : stateAtEnd) QCOMPARE(s, int(cAutoComm::ProbeNext));
    // Nothing more happens afterwards.
    rig.clock.advance(5000);
    QCOMPARE(rig.log.size(), 33);
}

void TestCAutoComm::answerAtPort1At300() {
    Rig rig;
    rig.io.openable = {1};
    rig.modules.answer(1, 300, moduleAnswer(), 800);
    bool closedInside = false;
    int portInside = -1, rateInside = -1;
    rig.onRecv = [&](ByteArray&, bool& cont) {
        closedInside = !rig.comm->PortOpen() && !rig.io.isOpen(1);
        portInside = rig.det->ComPort();
        rateInside = rig.det->Baudrate();
        QVERIFY(!cont);
    };
    rig.start();
    QVERIFY(rig.runToEnd());
    const QString hex = QString::fromStdString(FrameCodec::GetHEXString(moduleAnswer()));
    QCOMPARE(rig.log, QStringList({fmtStart(1, 300), "R " + hex, fmtEnd(1, 300, true), "A"}));
    QVERIFY(closedInside);
    QCOMPARE(portInside, 1);
    QCOMPARE(rateInside, 300);
    QVERIFY(!rig.timer1->isEnabled());
    QCOMPARE(rig.timer1->interval(), 300);
    QCOMPARE(rig.det->State(), cAutoComm::ReplyArrived);
    QCOMPARE(rig.io.writes(1), std::vector<ByteArray>{kProbe});
    // Written at 300; fed at 1100, read on the poll then; announced 150 ms
    // later; taken 300 ms after the announcement.
    QCOMPARE(rig.timeOf(QStringLiteral("A")), std::uint64_t(300 + 800 + 150 + 300));
    rig.clock.advance(5000);
    QCOMPARE(rig.log.size(), 4);
}

void TestCAutoComm::continueScanGoesOn() {
    Rig rig;
    rig.io.openable = {1};
    for (int r : kRates)
        if (r != 56000) rig.modules.answer(1, r, ByteArray{0x11, 0x22}, 5);
    rig.onRecv = [](ByteArray&, bool& cont) { cont = true; };
    rig.start();
    QVERIFY(rig.runToEnd(120000));

    QStringList expected;
    for (int r : kRates) {
        expected << fmtStart(1, r);
        if (r == 56000) {
            expected << fmtEnd(1, r, false);
        } else {
            expected << QStringLiteral("R 11 22") << fmtEnd(1, r, true);
        }
    }
    expected << missingPorts(2, 16) << QStringLiteral("A");
    QCOMPARE(rig.log, expected);
    // The next probe starts 10 ms after the answered one ended.
    QCOMPARE(rig.timeOf(fmtStart(1, 600)) - rig.timeOf(fmtEnd(1, 300, true)), std::uint64_t(10));
    QCOMPARE(rig.timeOf(fmtStart(2, 300)) - rig.timeOf(fmtEnd(1, 115200, true)), std::uint64_t(10));
    QCOMPARE(rig.timer1->interval(), 10);
}

void TestCAutoComm::anyAnnouncedBytesCountAsAnswer_data() {
    QTest::addColumn<ByteArray>("answer");
    QTest::newRow("one byte") << ByteArray{0x7E};
    QTest::newRow("line noise, bad CRC") << ByteArray{0xFF, 0x00, 0xF0, 0x0F, 0x55};
    QTest::newRow("proper answer") << moduleAnswer();
}

void TestCAutoComm::anyAnnouncedBytesCountAsAnswer() {
    QFETCH(ByteArray, answer);
    Rig rig;
    rig.io.openable = {4};
    rig.modules.answer(4, 9600, answer, 20);
    ByteArray got;
    rig.onRecv = [&](ByteArray& data, bool&) { got = data; };
    rig.start();
    QVERIFY(rig.runToEnd());
    QCOMPARE(got, answer);
    QCOMPARE(rig.log.mid(rig.log.size() - 2), QStringList({fmtEnd(4, 9600, true), "A"}));
    QCOMPARE(rig.log.first(), fmtStart(1, 300));
}

void TestCAutoComm::onSendChangesNothing() {
    Rig rig;
    rig.io.openable = {1};
    rig.start();
    rig.clock.advance(300);   // probe 1/300 written, awaiting
    QCOMPARE(rig.det->State(), cAutoComm::AwaitReply);
    const auto due = rig.timer1->due();
    const int interval = rig.timer1->interval();
    const int dataLen = rig.comm->DataLen();
    rig.comm->SendData(ByteArray{0x01, 0x02});   // raises OnSend
    emit rig.comm->OnSend(kProbe);
    QCOMPARE(rig.det->State(), cAutoComm::AwaitReply);
    QCOMPARE(rig.timer1->due(), due);
    QCOMPARE(rig.timer1->interval(), interval);
    QVERIFY(rig.timer1->isEnabled());
    QCOMPARE(rig.comm->DataLen(), dataLen);
    QCOMPARE(rig.log, QStringList({fmtStart(1, 300)}));
}

void TestCAutoComm::releaseInsideAllOK() {
    Rig rig;
    rig.io.openable = {2};
    rig.modules.answer(2, 1200, moduleAnswer(), 100);
    int allOk = 0;
    rig.onAllOK = [&] {
        ++allOk;
        rig.det->release();
        rig.det->deleteLater();
    };
    rig.start();
    QVERIFY(rig.runToEnd());
    QCOMPARE(allOk, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(rig.det.isNull());

    // The port object and the timer go on; nothing reaches the dead detector.
    QCOMPARE(rig.comm->OpenComm(2, 1200), 0);
    rig.io.feed(2, ByteArray{1, 2, 3});
    rig.clock.advance(2000);
    QVERIFY(rig.comm->DataLen() == 3);
    QVERIFY(!rig.timer1->isEnabled());
    QVERIFY(rig.comm->PortOpen());
    QCOMPARE(allOk, 1);
}

void TestCAutoComm::boundAfterAllOKTakesBytesUntilReleased() {
    Rig rig;
    rig.io.openable = {1};
    rig.modules.answer(1, 300, moduleAnswer(), 800);
    rig.start();
    QVERIFY(rig.runToEnd());
    const int entries = rig.log.size();

    // Still bound: an announcement after AllOK makes it take the bytes at the
    // next tick (300 ms later), close the port and report again.
    QCOMPARE(rig.comm->OpenComm(1, 300), 0);
    rig.io.feed(1, ByteArray{0xAB});
    rig.clock.advance(200);   // read, then announced
    QCOMPARE(rig.det->State(), cAutoComm::ReplyArrived);
    QVERIFY(rig.timer1->isEnabled());
    QCOMPARE(rig.timer1->interval(), 300);
    rig.clock.advance(400);
    QCOMPARE(rig.log.mid(entries), QStringList({"R AB", fmtEnd(1, 300, true), "A"}));
    QVERIFY(!rig.comm->PortOpen());

    // Released: nothing any more.
    rig.det->release();
    QCOMPARE(rig.comm->OpenComm(1, 300), 0);
    rig.io.feed(1, ByteArray{0xCD});
    rig.clock.advance(1000);
    QCOMPARE(rig.log.size(), entries + 3);
    QVERIFY(rig.comm->PortOpen());
    QCOMPARE(rig.comm->DataLen(), 1);
    QVERIFY(!rig.timer1->isEnabled());
    rig.timer1->rearm(10);   // a tick of the shared timer reaches no released detector
    rig.clock.advance(100);
    QCOMPARE(rig.log.size(), entries + 3);
    QVERIFY(rig.comm->PortOpen());
}

void TestCAutoComm::releaseMidTick_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("destroy");   // release and delete at once, or release only
    for (const char* w : {"StartDetect", "first pump", "second pump", "RecvData", "EndDetect"}) {
        QTest::newRow(QByteArray(w) + ", release") << QString::fromLatin1(w) << false;
        if (QByteArray(w).endsWith("pump"))   // the window's unload may run inside the pump
            QTest::newRow(QByteArray(w) + ", delete") << QString::fromLatin1(w) << true;
    }
}

void TestCAutoComm::releaseMidTick() {
    // A detector released while a tick runs ends that tick at once and does
    // nothing afterwards, whatever the port object and the timer do.
    QFETCH(QString, where);
    QFETCH(bool, destroy);
    Rig rig;
    rig.io.openable = {1};
    rig.modules.answer(1, 300, moduleAnswer(), 100);
    int pumps = 0;
    bool done = false;
    auto drop = [&] {
        if (done) return;
        done = true;
        rig.det->release();
        if (destroy) delete rig.det.data();
    };
    rig.onStart = [&] {
        if (where == "StartDetect") drop();
    };
    rig.onPump = [&] {
        ++pumps;
        if ((where == "first pump" && pumps == 1) || (where == "second pump" && pumps == 2)) drop();
    };
    rig.onRecv = [&](ByteArray&, bool& cont) {
        cont = true;
        if (where == "RecvData") drop();
    };
    rig.onEnd = [&](int, int, bool) {
        if (where == "EndDetect") drop();
    };
    rig.start();
    rig.clock.advance(20000);
    QVERIFY(done);
    QCOMPARE(rig.det.isNull(), destroy);
    QVERIFY(!rig.log.contains(QStringLiteral("A")));
    QVERIFY(rig.log.size() <= 3);
    QVERIFY(!rig.log.contains(fmtStart(1, 600)));
    QVERIFY(int(rig.io.writes(1).size()) <= 1);
    QVERIFY(pumps <= 2);
}

void TestCAutoComm::refusedRateDoesNotEndPort_data() {
    QTest::addColumn<int>("rate");
    QTest::newRow("57600") << 57600;
    QTest::newRow("115200") << 115200;
}

void TestCAutoComm::refusedRateDoesNotEndPort() {
    QFETCH(int, rate);
    Rig rig;
    rig.io.openable = {1, 2};
    rig.modules.answer(2, rate, moduleAnswer(), 5);
    int portInside = 0, rateInside = 0;
    rig.onRecv = [&](ByteArray&, bool&) {
        portInside = rig.det->ComPort();
        rateInside = rig.det->Baudrate();
    };
    rig.start();
    QVERIFY(rig.runToEnd(60000));
    const QString hex = QString::fromStdString(FrameCodec::GetHEXString(moduleAnswer()));
    QStringList expected = silentPort(1) + silentPort(2, rate);
    expected << "R " + hex << fmtEnd(2, rate, true) << "A";
    QCOMPARE(rig.log, expected);
    QCOMPARE(portInside, 2);
    QCOMPARE(rateInside, rate);
    // 56000 is reported at once and nothing is written at it; the next rate
    // follows 10 ms later.
    QCOMPARE(rig.timeOf(fmtEnd(2, 56000, false)), rig.timeOf(fmtStart(2, 56000)));
    QCOMPARE(rig.timeOf(fmtStart(2, 57600)) - rig.timeOf(fmtEnd(2, 56000, false)), std::uint64_t(10));
    QCOMPARE(int(rig.io.writes(1).size()), 10);
}

void TestCAutoComm::lateAnswerCreditedToItsProbe_data() {
    QTest::addColumn<int>("delayMs");
    // Announced 150..250 ms after the probe: later than the bare 100 ms await.
    QTest::newRow("1 ms") << 1;
    QTest::newRow("25 ms") << 25;
    QTest::newRow("50 ms") << 50;
    QTest::newRow("99 ms") << 99;
}

void TestCAutoComm::lateAnswerCreditedToItsProbe() {
    QFETCH(int, delayMs);
    Rig rig;
    rig.io.openable = {1};
    rig.modules.answer(1, 9600, moduleAnswer(), delayMs);
    std::uint64_t announced = 0;
    QObject::connect(rig.comm.get(), &cComm::OnComm, rig.comm.get(), [&] {
        if (!announced) announced = rig.clock.now();
    });
    rig.start();
    QVERIFY(rig.runToEnd());
    const QString hex = QString::fromStdString(FrameCodec::GetHEXString(moduleAnswer()));
    QStringList expected = silentPort(1, 9600);
    expected << "R " + hex << fmtEnd(1, 9600, true) << "A";
    QCOMPARE(rig.log, expected);
    QVERIFY(announced - rig.timeOf(fmtStart(1, 9600)) > 100);
}

void TestCAutoComm::staleBytesDiscardedAtProbeStart() {
    // Noise arrives on port 1 near the end of the 300 bit/s await; it is read
    // but not yet announced when that probe times out. The next probe throws
    // it away, and the announcement that follows (nothing held) is no answer.
    Rig rig;
    rig.io.openable = {1};
    rig.modules.answer(1, 300, ByteArray{0x99, 0x98, 0x97}, 1340);
    int announcements = 0;
    QObject::connect(rig.comm.get(), &cComm::OnComm, rig.comm.get(), [&] { ++announcements; });
    rig.start();
    rig.clock.advance(300 + 1400);   // 300 bit/s probe times out
    QCOMPARE(rig.log, QStringList({fmtStart(1, 300), fmtEnd(1, 300, false)}));
    QCOMPARE(rig.comm->DataLen(), 3);
    QCOMPARE(announcements, 0);
    rig.clock.advance(10);   // next probe starts
    QCOMPARE(rig.log.last(), fmtStart(1, 600));
    QCOMPARE(rig.comm->DataLen(), 0);
    QCOMPARE(rig.det->State(), cAutoComm::AwaitReply);
    rig.clock.advance(800);
    QCOMPARE(announcements, 1);
    QCOMPARE(rig.log, QStringList({fmtStart(1, 300), fmtEnd(1, 300, false), fmtStart(1, 600), fmtEnd(1, 600, false)}));
}

void TestCAutoComm::onCommWithoutBytesIgnored() {
    Rig rig;
    rig.io.openable = {1};
    rig.start();
    rig.clock.advance(300);
    QCOMPARE(rig.det->State(), cAutoComm::AwaitReply);
    const auto due = rig.timer1->due();
    QCOMPARE(rig.comm->DataLen(), 0);
    emit rig.comm->OnComm();
    QCOMPARE(rig.det->State(), cAutoComm::AwaitReply);
    QCOMPARE(rig.timer1->due(), due);
    QCOMPARE(rig.timer1->interval(), 1400);

    // With bytes held, the same announcement is an answer: re-arm 300 ms.
    rig.comm->OpenComm(1, 300);
    rig.io.feed(1, ByteArray{0x42});
    rig.clock.advance(50);
    QCOMPARE(rig.comm->DataLen(), 1);
    emit rig.comm->OnComm();
    QCOMPARE(rig.det->State(), cAutoComm::ReplyArrived);
    QCOMPARE(rig.timer1->interval(), 300);
    QCOMPARE(rig.timer1->due(), rig.clock.now() + 300);
}

void TestCAutoComm::awaitTimes_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("await");
    const int expected[] = {1400, 800, 500, 350, 300, 300, 300, 300, 300, 300, 300};
    for (std::size_t i = 0; i < kRates.size(); ++i)
        QTest::newRow(QByteArray::number(kRates[i]).constData()) << kRates[i] << expected[i];
}

void TestCAutoComm::awaitTimes() {
    QFETCH(int, rate);
    QFETCH(int, await);
    QCOMPARE(cAutoComm::AwaitTime(8, rate), await);
}

void TestCAutoComm::awaitTimeRoundsHalfToEven() {
    // 1 byte: 45000 / rate ms before the floor and the allowance.
    QCOMPARE(cAutoComm::AwaitTime(1, 400), 112 + 200);   // 112.5 -> 112
    QCOMPARE(cAutoComm::AwaitTime(1, 240), 188 + 200);   // 187.5 -> 188
    QCOMPARE(cAutoComm::AwaitTime(1, 300), 150 + 200);
    QCOMPARE(cAutoComm::AwaitTime(0, 300), 100 + 200);
    QCOMPARE(cAutoComm::AwaitTime(8, 0), 100 + 200);
}

void TestCAutoComm::pacingOfSilentPort() {
    // A port that opens but stays silent: every rate waits its await time,
    // 10 ms between probes, nothing for 56000.
    Rig rig;
    rig.io.openable = {1};
    std::map<int, int> stateAtEnd;
    std::map<int, int> intervalAtEnd;
    rig.onEnd = [&](int p, int r, bool) {
        if (p != 1) return;
        stateAtEnd[r] = rig.det->State();
        intervalAtEnd[r] = rig.timer1->isEnabled() ? rig.timer1->interval() : -1;
    };
    rig.start();
    rig.clock.advance(10000);
    QCOMPARE(rig.log.mid(0, 22), silentPort(1));
    std::uint64_t expectStart = 300;
    for (int r : kRates) {
        QCOMPARE(rig.timeOf(fmtStart(1, r)), expectStart);
        const int wait = r == 56000 ? 0 : cAutoComm::AwaitTime(8, r);
        QCOMPARE(rig.timeOf(fmtEnd(1, r, false)), expectStart + std::uint64_t(wait));
        // A timed-out probe is reported with the state and timer already set for the next one.
        QCOMPARE(stateAtEnd[r], int(cAutoComm::ProbeNext));
        if (r != 56000) QCOMPARE(intervalAtEnd[r], 10);
        expectStart += std::uint64_t(wait) + 10;
    }
    QCOMPARE(rig.timeOf(fmtStart(2, 300)), expectStart);
    QCOMPARE(int(rig.io.writes(1).size()), 10);
    for (const auto& w : rig.io.writes(1)) QCOMPARE(w, kProbe);
}

void TestCAutoComm::windowTickListenerBoundFirst() {
    // The main window, bound to Timer1 before the detector, stops the timer on
    // every tick while a search runs; the detector re-arms it after that.
    Rig rig;
    int windowTicks = 0;
    FakeTimer* t1 = rig.timer1.get();
    QObject::connect(t1, &Timer::tick, t1, [&] {
        ++windowTicks;
        t1->setEnabled(false);
    });
    rig.io.openable = {3};
    rig.modules.answer(3, 19200, moduleAnswer(), 10);
    rig.start();
    QVERIFY(rig.runToEnd());
    QCOMPARE(rig.log.mid(rig.log.size() - 2), QStringList({fmtEnd(3, 19200, true), "A"}));
    QVERIFY(windowTicks > 10);
}

void TestCAutoComm::destructorUnbinds() {
    Rig rig;
    rig.io.openable = {1};
    rig.start();
    rig.clock.advance(300);
    delete rig.det.data();
    QVERIFY(rig.det.isNull());
    rig.clock.advance(5000);   // Timer1 still armed: its ticks reach no detector
    QCOMPARE(rig.log, QStringList({fmtStart(1, 300)}));
    QVERIFY(rig.comm->PortOpen());
}

QTEST_GUILESS_MAIN(TestCAutoComm)
#include "test_cautocomm.moc"
