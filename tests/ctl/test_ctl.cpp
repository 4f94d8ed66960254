// tq38ctl logic on simulated time: the request/reply link, the scan rules,
// the commands and their exit status and JSON, against a simulated module
// behind an in-memory port layer.
#include "Ctl.h"
#include "CtlLink.h"
#include "CtlScan.h"
#include "FakeClock.h"
#include "FakeCtlClock.h"
#include "FakePortLayer.h"
#include "FrameCodec.h"
#include "Global.h"
#include "SimLine.h"
#include "Mbap.h"
#include "MbapPortLayer.h"
#include "SimModule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

ByteArray f(const char* payload) { return FrameCodec::GetFrameForHexString(payload); }

// The quiet line a run awaits before its first read: a read's default timeout
// at rate, with the network allowance over tcp://.
std::uint64_t quietAtOpen(int rate, int net = 0) {
    return static_cast<std::uint64_t>(ctl::CtlLink::DefaultTimeoutMs(f("00 03 00 01 00 01"), rate) + net);
}

// Simulated modules on ports of the fake layer: a module answers requests
// written at its own rate after replyDelay ms; other rates go unanswered.
struct Bench {
    FakeClock clock;
    FakeCtlClock ctlClock{clock};
    FakePortLayer io;
    std::map<int, std::unique_ptr<SimModule>> modules;
    std::uint64_t replyDelay = 10;
    // Optional override: port, baud code, request -> bytes to feed and when (ms after the write).
    std::function<bool(int, int, const ByteArray&)> interfere;

    Bench() {
        io.onWrite = [this](int port, int code, const ByteArray& bytes) {
            if (interfere && interfere(port, code, bytes)) return;
            auto it = modules.find(port);
            if (it == modules.end() || Global::GetBaudCode(it->second->rate()) != code) return;
            const ByteArray reply = it->second->handle(bytes);
            if (!reply.empty()) feedAt(port, replyDelay, reply);
        };
    }
    void feedAt(int port, std::uint64_t delay, const ByteArray& bytes) {
        clock.at(clock.now() + delay, [this, port, bytes] { io.feed(port, bytes); });
    }
    SimModule& addModule(int port, int rate) {
        io.openable.insert(port);
        modules[port] = std::make_unique<SimModule>(1, 0, 0, SimModule::codeForRate(rate));
        return *modules[port];
    }

    struct Result {
        int exit;
        QJsonObject json;
        std::string out, err;
    };
    bool network = false;             // the target is a raw TCP connection
    std::ostream* output = nullptr;   // where the result goes instead of Result::out
    // Modules on one line behind port: each answers its own station (and station 0).
    void addBus(int port, const std::vector<int>& stations) {
        io.openable.insert(port);
        for (int st : stations) bus.push_back(std::make_unique<SimModule>(st, 0, 0, SimModule::codeForRate(9600)));
        interfere = [this, port](int p, int, const ByteArray& req) {
            for (auto& m : bus) {
                if (p == port && (req[0] == 0 || req[0] == m->address())) feedAt(p, replyDelay, m->handle(req));
            }
            return p == port;
        };
    }
    std::vector<std::unique_ptr<SimModule>> bus;

    // A Modbus TCP gateway on port 1 with the module at station 5 behind it:
    // each request is answered replyDelay ms later with what `answer` makes of
    // the request's frame and the module's correct answer frame.
    std::unique_ptr<MbapPortLayer> gateway;
    std::function<void(const Mbap::Frame& request, Mbap::Frame& answer)> alter;
    void addGateway() {
        io.openable.insert(1);
        bus.push_back(std::make_unique<SimModule>(5, 0, 0, SimModule::codeForRate(9600)));
        gateway = std::make_unique<MbapPortLayer>(io, "modbus-tcp://gw");
        interfere = [this](int, int, const ByteArray& bytes) {
            Mbap::Frame req;
            std::size_t used = 0;
            if (Mbap::TakeFrame(bytes, req, used) != Mbap::Take::Frame) return true;
            gatewayRequests.push_back(req);
            Mbap::Frame ans = req;
            const ByteArray reply = req.unit == 5 ? bus.front()->handle(Mbap::ToRtu(req.unit, req.pdu)) : ByteArray();
            std::uint8_t unit = 0;
            if (reply.empty()) ans.pdu = {static_cast<std::uint8_t>(req.pdu[0] | 0x80), 0x0B};
            else Mbap::FromRtu(reply, unit, ans.pdu);
            if (alter) alter(req, ans);
            if (!ans.pdu.empty()) {
                ByteArray frame = Mbap::Encode(ans.transaction, ans.unit, ans.pdu);
                frame[2] = static_cast<std::uint8_t>(ans.protocol >> 8);
                frame[3] = static_cast<std::uint8_t>(ans.protocol);
                feedAt(1, replyDelay, frame);
            }
            return true;
        };
    }
    std::vector<Mbap::Frame> gatewayRequests;

    Result run(const QStringList& args, int port) {
        std::vector<std::string> a{"--json"};
        for (const auto& s : args) a.push_back(s.toStdString());
        ctl::Options o;
        std::string error;
        if (!ctl::ParseArgs(a, o, error)) return {ctl::ExitUsage, {}, "", error};
        ctl::Target t;
        t.io = &io;
        t.port = port;
        t.label = port ? "COM" + std::to_string(port) : "";
        t.network = network;
        if (gateway) {
            t.io = t.gateway = gateway.get();
            t.network = true;
        }
        std::ostringstream out, err;
        const int rc = ctl::Run(o, t, ctlClock, output ? *output : out, err);
        return {rc, QJsonDocument::fromJson(QByteArray::fromStdString(out.str())).object(), out.str(), err.str()};
    }
};

}   // namespace

class TestCtl : public QObject {
    Q_OBJECT
private slots:
    void replyInPieces();
    void noReplyWaitsExactlyTheTimeout();
    void staleBytesNotCredited();
    void exceptionEndsTheWait();
    void endlessNoiseIsBounded();
    void openSettings();
    void openRefusesRateWithoutLineSetting();
    void openFailureReported();
    void defaultTimeout_data();
    void defaultTimeout();

    void scanSkipsMissingAndSilentPorts();
    void scanGoesOnAfterRefusedRate();
    void scanCountsOnlyCheckedAnswers();
    void echoOnceKnownGuardsWrites();
    void relayWriteBehindAdapter_data();
    void relayWriteBehindAdapter();

    void commands_data();
    void commands();
    void exceptionReply();
    void wrongValueIsAWrongAnswer_data();
    void wrongValueIsAWrongAnswer();
    void addressConfirmed();
    void addressNotConfirmed();
    void baudConfirmedAtNewRate();
    void baudNotConfirmed();
    void baudRefusedBeforeSending_data();
    void baudRefusedBeforeSending();
    void testVerdicts_data();
    void testVerdicts();
    void reportFile_data();
    void reportFile();
    void testFirstReadFails_data();
    void testFirstReadFails();
    void noPortIsUsageError();
    void outputCannotBeWritten_data();
    void outputCannotBeWritten();

    void lateAnswerNotCreditedToTheNextRequest();
    void lateAnswerOfAnEarlierRun_data();
    void lateAnswerOfAnEarlierRun();
    void lateAnswerIntoReadBeforeWrite();
    void quietLineAfterOpen();
    void stationLists_data();
    void stationLists();
    void requestsGoToTheStation();
    void addressMovesTheStation();
    void stationScanWaitsWireTimeAndAllowance();
    void stationScanListsBrokenReplies();
    void brokenAnswerToStationZeroHints_data();
    void brokenAnswerToStationZeroHints();
    void parallelScan_data();
    void parallelScan();
    void parallelScanLeavesPortsThatDoNotOpen();
    void scanJudgesTheBaudCode_data();
    void scanJudgesTheBaudCode();
    void scanEchoes_data();
    void scanEchoes();
    void networkAllowance_data();
    void networkAllowance();
    void droppedConnectionReportsNothing();

    void gatewayAnswers_data();
    void gatewayAnswers();
    void gatewayFreshTransactions();
    void gatewayScanPassesSilentStations();
    void gatewayDroppedConnection();
};

void TestCtl::replyInPieces() {
    Bench b;
    b.io.openable.insert(1);
    ctl::CtlLink link(b.io, b.ctlClock);
    QCOMPARE(link.open(1, 9600), 0);
    b.io.onWrite = [&](int, int, const ByteArray&) {
        const ByteArray r = f("00 03 02 00 01");
        b.clock.at(b.clock.now() + 5, [&b, r] { b.io.feed(1, ByteArray(r.begin(), r.begin() + 3)); });
        b.clock.at(b.clock.now() + 12, [&b, r] { b.io.feed(1, ByteArray(r.begin() + 3, r.end())); });
    };
    const ctl::Exchange ex = link.transact(f("00 03 00 3C 00 01"), 500);
    QVERIFY(ex.ok());
    QCOMPARE(ex.reply, f("00 03 02 00 01"));
    QCOMPARE(ex.doneMs - ex.sentMs, std::int64_t(12));
}

void TestCtl::noReplyWaitsExactlyTheTimeout() {
    Bench b;
    b.io.openable.insert(1);
    ctl::CtlLink link(b.io, b.ctlClock);
    QCOMPARE(link.open(1, 9600), 0);
    const ctl::Exchange ex = link.transact(f("00 03 00 3C 00 01"), 116);
    QCOMPARE(ex.verdict.status, ctl::ReplyStatus::NoReply);
    QCOMPARE(ex.doneMs - ex.sentMs, std::int64_t(116));
    QCOMPARE(b.io.writes(1).size(), std::size_t(1));
}

void TestCtl::staleBytesNotCredited() {
    Bench b;
    b.io.openable.insert(1);
    ctl::CtlLink link(b.io, b.ctlClock);
    QCOMPARE(link.open(1, 9600), 0);
    int writes = 0;
    b.io.onWrite = [&](int, int, const ByteArray&) {
        ++writes;
        if (writes == 1)   // the first answer comes late, after its request gave up
            b.feedAt(1, 150, f("00 03 02 00 01"));
        else b.feedAt(1, 5, f("00 03 02 00 00"));
    };
    const ctl::Exchange first = link.transact(f("00 03 00 3C 00 01"), 100);
    QCOMPARE(first.verdict.status, ctl::ReplyStatus::NoReply);
    b.clock.advance(100);   // the late answer lands between the requests
    QCOMPARE(b.io.pending(1), std::size_t(7));
    const ctl::Exchange second = link.transact(f("00 03 00 3D 00 01"), 100);
    QVERIFY(second.ok());
    QCOMPARE(second.reply, f("00 03 02 00 00"));
}

void TestCtl::exceptionEndsTheWait() {
    Bench b;
    b.io.openable.insert(1);
    ctl::CtlLink link(b.io, b.ctlClock);
    QCOMPARE(link.open(1, 9600), 0);
    b.io.onWrite = [&](int, int, const ByteArray&) { b.feedAt(1, 8, f("00 83 02")); };
    const ctl::Exchange ex = link.transact(f("00 03 00 00 00 05"), 1000);
    QCOMPARE(ex.verdict.status, ctl::ReplyStatus::Exception);
    QCOMPARE(ex.verdict.exceptionCode, 2);
    QCOMPARE(ex.doneMs - ex.sentMs, std::int64_t(8));
}

void TestCtl::endlessNoiseIsBounded() {
    Bench b;
    b.io.openable.insert(1);
    ctl::CtlLink link(b.io, b.ctlClock);
    QCOMPARE(link.open(1, 9600), 0);
    b.io.onWrite = [&](int, int, const ByteArray&) { b.io.feed(1, ByteArray(4000, 0x55)); };
    const ctl::Exchange ex = link.transact(f("00 03 00 3C 00 01"), 1000);
    QCOMPARE(ex.verdict.status, ctl::ReplyStatus::WrongLength);
    QVERIFY(ex.reply.size() <= 256 + 512);
}

void TestCtl::openSettings() {
    Bench b;
    b.io.openable.insert(4);
    ctl::CtlLink link(b.io, b.ctlClock);
    QCOMPARE(link.open(4, 9600), 0);
    QVERIFY(link.isOpen());
    QCOMPARE(b.io.baudCode(4), 12);
    bool sawMode = false;
    for (const auto& c : b.io.calls) {
        if (c.op == "ioctl") sawMode = c.args == std::vector<int>{12, kSioMode8N1};
        if (c.op == "flowctrl" || c.op == "DTR" || c.op == "RTS") QCOMPARE(c.args.at(0), c.op == "flowctrl" ? 0 : 1);
    }
    QVERIFY(sawMode);
    link.close();
    QVERIFY(!b.io.isOpen(4));
}

void TestCtl::openRefusesRateWithoutLineSetting() {
    Bench b;
    b.io.openable.insert(1);
    ctl::CtlLink link(b.io, b.ctlClock);
    QCOMPARE(link.open(1, 56000), ctl::CtlLink::kRateRefused);
    QCOMPARE(link.open(1, 43000), ctl::CtlLink::kRateRefused);
    QCOMPARE(b.io.count("open"), 0);
    QVERIFY(!link.isOpen());
}

void TestCtl::openFailureReported() {
    Bench b;
    ctl::CtlLink link(b.io, b.ctlClock);
    QCOMPARE(link.open(2, 9600), int(SIO_NODEVICE));
    b.io.openable.insert(2);
    b.io.failOp["ioctl"] = SIO_BADPARM;
    QCOMPARE(link.open(2, 9600), int(SIO_BADPARM));
    QVERIFY(!b.io.isOpen(2));
    QVERIFY(!link.isOpen());
}

void TestCtl::defaultTimeout_data() {
    QTest::addColumn<ByteArray>("request");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("ms");
    QTest::newRow("read at 9600") << f("00 03 00 3C 00 01") << 9600 << 116;    // 150 bits: 15.6 ms
    QTest::newRow("write at 9600") << f("00 06 00 3c 00 01") << 9600 << 117;   // 160 bits: 16.7 ms
    QTest::newRow("read at 300") << f("00 03 00 3C 00 01") << 300 << 600;
    QTest::newRow("probe at 1200") << f("00 03 00 00 00 05") << 1200 << 292;   // 230 bits: 191.7 ms
    QTest::newRow("write at 115200") << f("00 06 00 3c 00 01") << 115200 << 102;
}

void TestCtl::defaultTimeout() {
    QFETCH(ByteArray, request);
    QFETCH(int, rate);
    QFETCH(int, ms);
    QCOMPARE(ctl::CtlLink::DefaultTimeoutMs(request, rate), ms);
}

void TestCtl::scanSkipsMissingAndSilentPorts() {
    Bench b;
    b.io.openable.insert(2);   // silent
    b.addModule(3, 19200);     // port 1 missing
    const auto r = b.run({"scan", "--sequential", "--ports", "1-4"}, 0);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json["port"].toString(), QString("COM3"));
    QCOMPARE(r.json["rate"].toInt(), 19200);
    const QJsonArray probes = r.json["probes"].toArray();
    // COM1: one probe; COM2: eleven rates (56000 refused); COM3: 300 .. 19200.
    QCOMPARE(probes.size(), 1 + 11 + 7);
    QCOMPARE(probes[0].toObject()["result"].toString(), QString("no-open"));
    QCOMPARE(probes[9].toObject()["rate"].toInt(), 56000);
    QCOMPARE(probes[9].toObject()["result"].toString(), QString("rate-refused"));
    QCOMPARE(probes[11].toObject()["rate"].toInt(), 115200);
    // Awaits: max(100, 8 x 10 / rate x 4.5 s) for each silent probe, then the answer's 10 ms.
    const std::uint64_t com2 = 1200 + 600 + 300 + 150 + 6 * 100;
    const std::uint64_t com3 = 1200 + 600 + 300 + 150 + 100 + 100;
    QCOMPARE(b.clock.now(), com2 + com3 + 10);
    QVERIFY(!b.io.isOpen(3));
}

void TestCtl::scanGoesOnAfterRefusedRate() {
    Bench b;
    b.addModule(2, 57600);
    const auto r = b.run({"scan", "--ports", "COM2"}, 0);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json["rate"].toInt(), 57600);
}

void TestCtl::scanCountsOnlyCheckedAnswers() {
    Bench b;
    b.addModule(1, 19200);
    // At 4800 an answer comes after the await has run out, into the next probe;
    // at 9600 line noise answers first. Neither counts.
    b.interfere = [&](int port, int code, const ByteArray&) {
        if (code == 10) {
            b.feedAt(port, 150, f("00 03 0A 00 00 00 01 00 00 00 06 00 00"));
            return true;
        }
        if (code == 12) {
            b.feedAt(port, 5, ByteArray{0xFF, 0x00, 0x13});
            return true;
        }
        return false;
    };
    const auto r = b.run({"scan", "--sequential", "--ports", "1"}, 0);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json["rate"].toInt(), 19200);
    const QJsonArray probes = r.json["probes"].toArray();
    QCOMPARE(probes[4].toObject()["result"].toString(), QString("no-reply"));       // 4800: too late
    QCOMPARE(probes[5].toObject()["result"].toString(), QString("wrong-length"));   // 9600: noise + the late answer
    QVERIFY(probes[5].toObject()["rx"].toString().startsWith("FF 00 13 00 03 0A"));
    QCOMPARE(probes[6].toObject()["result"].toString(), QString("ok"));
}

void TestCtl::commands_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("relay on") << QStringList{"relay", "2", "on"} << 0 << "set" << QJsonValue("on");
    QTest::newRow("relay get") << QStringList{"relay", "6", "get"} << 0 << "state" << QJsonValue("on");
    QTest::newRow("relays get") << QStringList{"relays", "get"} << 0 << "relays"
                                << QJsonValue(QJsonArray{"on", "off", "off", "off", "off", "on"});
    QTest::newRow("relays off") << QStringList{"relays", "off"} << 0 << "set" << QJsonValue("off");
    QTest::newRow("input 3") << QStringList{"input", "3"} << 0 << "state" << QJsonValue("on");
    QTest::newRow("input all") << QStringList{"input", "all"} << 0 << "mask" << QJsonValue(5);
    QTest::newRow("address") << QStringList{"address"} << 0 << "address" << QJsonValue(7);
    QTest::newRow("baud") << QStringList{"baud"} << 0 << "baud" << QJsonValue("9600");
    QTest::newRow("relay 7") << QStringList{"relay", "7", "on"} << 2 << "ok" << QJsonValue(false);
    QTest::newRow("address 65536") << QStringList{"address", "65536"} << 2 << "ok" << QJsonValue(false);
    QTest::newRow("address -1") << QStringList{"address", "-1"} << 2 << "" << QJsonValue();
    QTest::newRow("input 0") << QStringList{"input", "0"} << 2 << "ok" << QJsonValue(false);
    QTest::newRow("relay 0x2, rate 0x2580")
        << QStringList{"--baud", "0x2580", "relay", "0x2", "on"} << 0 << "set" << QJsonValue("on");
    QTest::newRow("input 0X3") << QStringList{"input", "0X3"} << 0 << "state" << QJsonValue("on");
    QTest::newRow("relay 06 is six") << QStringList{"relay", "06", "get"} << 0 << "state" << QJsonValue("on");
    QTest::newRow("relay 010 is ten") << QStringList{"relay", "010", "get"} << 2 << "ok" << QJsonValue(false);
    QTest::newRow("relay +2") << QStringList{"relay", "+2", "on"} << 2 << "ok" << QJsonValue(false);
    QTest::newRow("relay 0x") << QStringList{"relay", "0x", "on"} << 2 << "ok" << QJsonValue(false);
    QTest::newRow("no answer at 19200") << QStringList{"--baud", "19200", "relay", "1", "get"} << 1 << "ok"
                                        << QJsonValue(false);
}

void TestCtl::commands() {
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    Bench b;
    SimModule& m = b.addModule(3, 9600);
    m = SimModule(7, 0x05, 0x21, 5);
    const auto r = b.run(args, 3);
    QCOMPARE(r.exit, exit);
    if (!key.isEmpty()) QCOMPARE(r.json[key], value);
    if (exit != 0) {
        QVERIFY(!r.err.empty());
        QCOMPARE(std::count(r.err.begin(), r.err.end(), '\n'), std::ptrdiff_t(1));   // one line
    }
    if (args.contains("relay") && args.contains("on") && exit == 0) QVERIFY(m.relays() & 0x02);
    if (args.contains("relays") && args.contains("off")) QCOMPARE(int(m.relays()), 0);
}

void TestCtl::exceptionReply() {
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    m.setFailingRegister(0x003E, 2);
    const auto r = b.run({"relay", "3", "on"}, 1);
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.json["exception"].toObject()["code"].toInt(), 2);
    QCOMPARE(r.json["exception"].toObject()["meaning"].toString(), QString("illegal data address"));
    QVERIFY2(r.err.find("exception 02: illegal data address") != std::string::npos, r.err.c_str());
}

// A sound answer holding a value the module cannot have is a bad answer.
void TestCtl::wrongValueIsAWrongAnswer_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("why");
    QTest::newRow("relay 2") << QStringList{"relay", "1", "get"} << "00 03 02 00 02"
                             << "neither 0 nor 1";
    QTest::newRow("input 3: 256") << QStringList{"input", "3"} << "00 03 02 01 00"
                                  << "neither 0 nor 1";
    QTest::newRow("inputs 0x15") << QStringList{"input", "all"} << "00 03 02 00 15"
                                 << "input bits beyond the four inputs";
    QTest::newRow("baud code 256") << QStringList{"baud"} << "00 03 02 01 00"
                                   << "a baud code that names no rate";
    QTest::newRow("baud code 12") << QStringList{"baud"} << "00 03 02 00 0C"
                                  << "a baud code that names no rate";
}

void TestCtl::wrongValueIsAWrongAnswer() {
    QFETCH(QStringList, args);
    QFETCH(QString, answer);
    QFETCH(QString, why);
    Bench b;
    b.io.openable.insert(1);
    const ByteArray reply = f(answer.toLatin1().constData());
    b.interfere = [&b, reply](int port, int, const ByteArray&) {
        b.feedAt(port, 5, reply);
        return true;
    };
    const auto r = b.run(args, 1);
    QCOMPARE(r.exit, 1);
    QVERIFY2(QString::fromStdString(r.err).contains(why), r.err.c_str());
    QVERIFY(!r.json.contains("state") && !r.json.contains("inputs") && !r.json.contains("baud"));
}

void TestCtl::addressConfirmed() {
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    const auto r = b.run({"address", "300"}, 1);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json["confirmed"].toBool(), true);
    QCOMPARE(int(m.address()), 300);
    QCOMPARE(r.json["frames"].toArray().size(), 3);   // the read before the write, the write, the read-back
    QCOMPARE(r.json["frames"].toArray()[1].toObject()["tx"].toString(),
             QString::fromStdString(FrameCodec::GetHEXString(f("00 06 00 01 01 2C"))));
}

void TestCtl::addressNotConfirmed() {
    Bench b;
    b.addModule(1, 9600);
    // The write is echoed but not taken.
    b.interfere = [&](int port, int, const ByteArray& req) {
        if (req[1] != 0x06) return false;
        b.feedAt(port, 5, req);
        return true;
    };
    const auto r = b.run({"address", "300"}, 1);
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.json["confirmed"].toBool(), false);
    QVERIFY(r.err.find("the module reads 1") != std::string::npos);
}

void TestCtl::baudConfirmedAtNewRate() {
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    const auto r = b.run({"baud", "19200"}, 1);
    QCOMPARE(r.exit, 0);
    QCOMPARE(m.rate(), 19200);
    QCOMPARE(r.json["confirmed"].toBool(), true);
    QCOMPARE(b.io.baudCode(1), 13);                    // the read-back went out at 19200
    QCOMPARE(b.io.writes(1).size(), std::size_t(3));   // the read before the write, the write, the read-back
}

void TestCtl::baudNotConfirmed() {
    Bench b;
    b.addModule(1, 9600);
    b.interfere = [&](int port, int, const ByteArray& req) {
        if (req[1] != 0x06) return false;
        b.feedAt(port, 5, req);   // echoed, but the module stays at 9600
        return true;
    };
    const auto r = b.run({"baud", "19200"}, 1);
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.json["confirmed"].toBool(), false);
    QVERIFY2(r.err.find("still answers at 9600") != std::string::npos, r.err.c_str());
}

void TestCtl::baudRefusedBeforeSending_data() {
    QTest::addColumn<QString>("rate");
    QTest::newRow("43000") << "43000";
    QTest::newRow("56000: no line setting here") << "56000";
    QTest::newRow("14400") << "14400";
    QTest::newRow("text") << "fast";
}

void TestCtl::baudRefusedBeforeSending() {
    QFETCH(QString, rate);
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    const auto r = b.run({"baud", rate}, 1);
    QCOMPARE(r.exit, 2);
    QCOMPARE(b.io.count("write"), 0);
    QCOMPARE(m.rate(), 9600);
    // Every rate the refusal offers instead is one this port can set.
    const QString err = QString::fromStdString(r.err);
    const int open = err.indexOf('('), close = err.indexOf(')', open);
    if (!err.contains("is not a rate") || open < 0 || close < 0) return;
    for (const QString& offered : err.mid(open + 1, close - open - 1).split(' ')) {
        Bench other;
        other.addModule(1, 9600);
        const auto set = other.run({"baud", offered}, 1);
        QVERIFY2(set.exit == 0, qPrintable(offered + " offered, then: " + QString::fromStdString(set.err)));
    }
}

void TestCtl::testVerdicts_data() {
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<int>("stuck");
    QTest::addColumn<int>("dead");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QStringList>("failing");
    QTest::newRow("healthy") << false << 0 << 0 << 0 << QStringList{};
    QTest::newRow("healthy, loopback") << true << 0 << 0 << 0 << QStringList{};
    QTest::newRow("stuck relay 5") << false << 5 << 0 << 1 << QStringList{"relay 5"};
    QTest::newRow("stuck relay 2, loopback") << true << 2 << 0 << 1 << QStringList{"relay 2", "input 2"};
    QTest::newRow("dead input 3, loopback") << true << 0 << 3 << 1 << QStringList{"input 3"};
}

void TestCtl::testVerdicts() {
    QFETCH(bool, loopback);
    QFETCH(int, stuck);
    QFETCH(int, dead);
    QFETCH(int, exit);
    QFETCH(QStringList, failing);
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    m.setLoopback(loopback);
    if (stuck) m.setStuckRelay(stuck);
    if (dead) m.setDeadInput(dead);
    QStringList args{"test"};
    if (loopback) args << "--loopback";
    const auto r = b.run(args, 1);
    QCOMPARE(r.exit, exit);
    QCOMPARE(r.json["verdict"].toString(), QString(exit == 0 ? "PASS" : "FAIL"));
    const QJsonObject ch = r.json["channels"].toObject();
    QCOMPARE(ch.size(), 10);
    for (auto it = ch.begin(); it != ch.end(); ++it)
        QCOMPARE(it.value().toString(), QString(failing.contains(it.key()) ? "FAIL" : "PASS"));
    QCOMPARE(int(m.relays()), 0);   // every relay switched off again
}

// The report is checked before anything is sent, and written beside its
// place and renamed there: a file linked to the old report keeps it.
void TestCtl::reportFile_data() {
    QTest::addColumn<QString>("name");   // in a temporary directory
    QTest::addColumn<int>("exit");
    QTest::newRow("csv, replacing an old one") << "r.csv" << 0;
    QTest::newRow("json, replacing an old one") << "r.json" << 0;
    QTest::newRow("directory missing") << "none/r.csv" << 2;
    QTest::newRow("a directory") << "." << 2;
}

void TestCtl::reportFile() {
    QFETCH(QString, name);
    QFETCH(int, exit);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(name), linked = dir.filePath("old");
    QFile old(linked);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old report\n") > 0);
    old.close();
    if (exit == 0) QCOMPARE(::link(linked.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
    Bench b;
    b.addModule(1, 9600);
    const auto r = b.run({"test", "--report", path}, 1);
    QVERIFY2(r.exit == exit, r.err.c_str());
    QFile kept(linked);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old report\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), exit == 0 ? 2 : 1);
    if (exit != 0) {
        QCOMPARE(b.io.count("write"), 0);   // nothing sent, no relay switched
        QVERIFY2(r.err.find("cannot write the report") != std::string::npos, r.err.c_str());
        return;
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    if (name.endsWith(".json")) QCOMPARE(QJsonDocument::fromJson(text).object()["ok"].toBool(), true);
    else QVERIFY(text.startsWith("port,device,rate"));
}

// The module check's first read refused with an exception, unanswered, or
// answered wrongly: each is said as it is.
void TestCtl::testFirstReadFails_data() {
    QTest::addColumn<QString>("answer");   // "": the module; "-": nothing; else four bytes of an answer
    QTest::addColumn<int>("failing");      // the module's register that answers an exception (-1: none)
    QTest::addColumn<QString>("why");
    QTest::addColumn<int>("exception");
    QTest::newRow("exception") << "" << 0x0001 << "the module answered exception 02: illegal data address" << 2;
    QTest::newRow("silent") << "-" << -1 << "module does not answer" << 0;
    QTest::newRow("broken") << "cut short" << -1 << "wrong answer (incomplete answer" << 0;
}

void TestCtl::testFirstReadFails() {
    QFETCH(QString, answer);
    QFETCH(int, failing);
    QFETCH(QString, why);
    QFETCH(int, exception);
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    if (failing >= 0) m.setFailingRegister(static_cast<std::uint16_t>(failing), 2);
    if (!answer.isEmpty()) {
        const ByteArray reply = answer == "-" ? ByteArray() : ByteArray{0x00, 0x03, 0x02, 0x00};   // cut short
        b.interfere = [&b, reply](int port, int, const ByteArray&) {
            if (!reply.empty()) b.feedAt(port, 5, reply);
            return true;
        };
    }
    const auto r = b.run({"test"}, 1);
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.json["verdict"].toString(), QString("FAIL"));
    QVERIFY2(QString::fromStdString(r.err).contains(why), r.err.c_str());
    QVERIFY2(r.json["steps"].toArray().size() == 1, r.out.c_str());
    QCOMPARE(r.json["exception"].toObject()["code"].toInt(), exception);
}

// A result that cannot be written (a full disk) is an error: exit 2 and one
// line on the error stream, also after a failure of the command itself.
void TestCtl::outputCannotBeWritten_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("a read") << QStringList{"relay", "1", "get"};
    QTest::newRow("a write") << QStringList{"relay", "1", "on"};
    QTest::newRow("the command fails too") << QStringList{"--baud", "19200", "relay", "1", "get"};
}

void TestCtl::outputCannotBeWritten() {
    QFETCH(QStringList, args);
    struct Full : std::streambuf {
        int overflow(int) override {
            errno = ENOSPC;
            return traits_type::eof();
        }
    } full;
    std::ostream out(&full);
    Bench b;
    b.addModule(1, 9600);
    b.output = &out;
    const auto r = b.run(args, 1);
    QCOMPARE(r.exit, 2);
    QCOMPARE(std::count(r.err.begin(), r.err.end(), '\n'), std::ptrdiff_t(1));
    QVERIFY2(r.err.find("tq38ctl: cannot write the output: " + std::string(std::strerror(ENOSPC))) == 0, r.err.c_str());
}

void TestCtl::noPortIsUsageError() {
    Bench b;
    const auto r = b.run({"relay", "1", "get"}, 0);
    QCOMPARE(r.exit, 2);
    QVERIFY(r.err.find("no port given") != std::string::npos);
}

// An adapter that echoes, with no module behind it: a read shows only the
// echo; once the echo is known on the port, a write's lone copy confirms
// nothing there, while another port detects afresh.
void TestCtl::echoOnceKnownGuardsWrites() {
    Bench b;
    b.io.openable.insert(1);
    b.io.openable.insert(2);
    b.io.onWrite = [&](int port, int, const ByteArray& bytes) { b.feedAt(port, 1, bytes); };
    ctl::CtlLink link(b.io, b.ctlClock);
    const ByteArray read = f("00 03 00 3C 00 01"), write = f("00 06 00 3C 00 01");

    QCOMPARE(link.open(1, 9600), 0);
    const ctl::Exchange r = link.transact(read, 200);
    QCOMPARE(r.verdict.status, ctl::ReplyStatus::NoReply);
    QCOMPARE(r.echo, read);
    QVERIFY(r.echoNoticed);
    QVERIFY(link.echoExpected());
    QCOMPARE(r.doneMs - r.sentMs, std::int64_t(200));   // waited for an answer after the echo
    const ctl::Exchange w = link.transact(write, 200);
    QCOMPARE(w.verdict.status, ctl::ReplyStatus::NoReply);
    QCOMPARE(w.echo, write);
    QVERIFY(!w.echoNoticed);   // told once
    // The same port at another rate still expects it.
    QCOMPARE(link.open(1, 19200), 0);
    QVERIFY(link.echoExpected());

    // On another port nothing is known: a write answered by its own bytes
    // cannot be told from the module's answer. It waits out its timeout for
    // a second copy and is marked; the port stays unknown.
    QCOMPARE(link.open(2, 9600), 0);
    QVERIFY(!link.echoExpected());
    const ctl::Exchange w2 = link.transact(write, 200);
    QVERIFY(w2.ok());
    QVERIFY(w2.echo.empty());
    QVERIFY(w2.onlyOwnCopy);
    QCOMPARE(w2.doneMs - w2.sentMs, std::int64_t(200));
    QVERIFY(!link.echoKnown());
}

// Writes behind an adapter that may echo, with or without a module, with and
// without --echo, on a serial line and over tcp://: a write is confirmed by
// the module's answer, never by the adapter's copy alone. On a port not yet
// known to echo or not, a read goes first and tells; the write then ends with
// its answer instead of waiting out its timeout for a second copy.
void TestCtl::relayWriteBehindAdapter_data() {
    QTest::addColumn<bool>("echoes");
    QTest::addColumn<bool>("module");
    QTest::addColumn<bool>("network");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QStringList>("tx");     // the function codes sent, in order
    QTest::addColumn<bool>("adapterEcho");   // told to pass --echo
    QTest::addColumn<QString>("err");        // in the error text ("": none)
    QTest::addColumn<int>("ms");             // the run's time (-1: not checked)
    const QStringList wr{"06"}, rd{"03"}, rdWr{"03", "06"};
    const QString echoOnly = "only the adapter's echo of the request came back";
    const QStringList relay3{"relay", "3", "on"}, baud{"baud", "19200"};
    QTest::newRow("plain, module: read first") << false << true << false << relay3 << 0 << rdWr << false << "" << 20;
    QTest::newRow("plain, module, relays")
        << false << true << false << QStringList{"relays", "on"} << 0 << rdWr << false << "" << 20;
    QTest::newRow("echo, module: the read's copy tells")
        << true << true << false << relay3 << 0 << rdWr << true << "pass --echo" << 20;
    QTest::newRow("echo, module, --echo")
        << true << true << false << QStringList{"--echo"} + relay3 << 0 << wr << false << "" << 10;
    QTest::newRow("echo, no module") << true << false << false << relay3 << 1 << rd << true << echoOnly << -1;
    QTest::newRow("echo, no module, relays")
        << true << false << false << QStringList{"relays", "off"} << 1 << rd << true << echoOnly << -1;
    QTest::newRow("echo, no module, --echo")
        << true << false << false << QStringList{"--echo"} + relay3 << 1 << wr << false << echoOnly << -1;
    QTest::newRow("plain, no module") << false << false << false << relay3 << 1 << rd << false
                                      << "no answer from the module" << -1;
    QTest::newRow("tcp, echo, no module, baud") << true << false << true << baud << 1 << rd << true << echoOnly << -1;
    QTest::newRow("tcp, echo, no module, baud, --station")
        << true << false << true << QStringList{"--station", "5"} + baud << 1 << rd << true << echoOnly << -1;
    QTest::newRow("tcp, echo, no module, address")
        << true << false << true << QStringList{"address", "9"} << 1 << rd << true << echoOnly << -1;
    QTest::newRow("tcp, echo, no module, relay, --station")
        << true << false << true << QStringList{"--station", "5"} + relay3 << 1 << rd << true << echoOnly << -1;
    QTest::newRow("tcp, echo, module, baud")
        << true << true << true << baud << 0 << rdWr << true << "pass --echo" << 20;
}

void TestCtl::relayWriteBehindAdapter() {
    QFETCH(bool, echoes);
    QFETCH(bool, module);
    QFETCH(bool, network);
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QStringList, tx);
    QFETCH(bool, adapterEcho);
    QFETCH(QString, err);
    QFETCH(int, ms);
    Bench b;
    b.network = network;
    SimModule* m = module ? &b.addModule(1, 9600) : nullptr;
    b.io.openable.insert(1);
    if (echoes)
        b.interfere = [&](int port, int, const ByteArray& req) {
            b.feedAt(port, 1, req);   // the adapter's copy, then the module (if any) as usual
            return false;
        };
    const auto r = b.run(args, 1);
    QVERIFY2(r.exit == exit, r.err.c_str());
    QStringList sent;
    for (const ByteArray& w : b.io.writes(1)) sent << QString::asprintf("%02X", w.at(1));
    QCOMPARE(sent, tx);
    QCOMPARE(r.json["adapter_echo"].toBool(), adapterEcho);
    if (err.isEmpty()) QCOMPARE(QString::fromStdString(r.err), QString());
    else QVERIFY2(QString::fromStdString(r.err).contains(err), r.err.c_str());
    if (exit != 0) QVERIFY(!r.json.contains("set") && !r.json["confirmed"].toBool());
    if (m && exit == 0 && args.contains("relay")) QCOMPARE(int(m->relays()), 0x04);
    if (m && exit == 0 && args.contains("relays")) QCOMPARE(int(m->relays()), 0x3F);
    if (m && exit == 0 && args.contains("baud")) QCOMPARE(m->rate(), 19200);
    if (ms >= 0) QCOMPARE(b.clock.now(), std::uint64_t(ms));
}

// Wire time of n bytes at 9600 bit/s, rounded up, in ms.
constexpr std::uint64_t wire9600(int bytes) { return (bytes * 10 * 1000 + 9599) / 9600; }

void TestCtl::lateAnswerNotCreditedToTheNextRequest() {
    Bench b;
    b.io.openable.insert(1);
    ctl::CtlLink link(b.io, b.ctlClock);
    QCOMPARE(link.open(1, 9600), 0);
    int writes = 0;
    // The first read is answered 150 ms late with the old value 1; the second at once with 0.
    b.io.onWrite = [&](int port, int, const ByteArray&) {
        const bool first = ++writes == 1;
        b.feedAt(port, first ? 150 : 5, f(first ? "00 03 02 00 01" : "00 03 02 00 00"));
    };
    const ByteArray read = f("00 03 00 3C 00 01");
    QCOMPARE(link.transact(read, 100).verdict.status, ctl::ReplyStatus::NoReply);
    const ctl::Exchange second = link.transact(read, 100);
    QVERIFY(second.ok());
    QCOMPARE(ctl::ReplyRegister(second.reply, 0), std::uint16_t(0));
    // The line had to be quiet for 100 ms after the late answer (at 150) before the request.
    QCOMPARE(second.sentMs, std::int64_t(250));
    // After a good exchange nothing is waited for.
    const ctl::Exchange third = link.transact(read, 100);
    QCOMPARE(third.sentMs, second.doneMs);
}

// A run that has just opened the port: an answer meant for an earlier run's
// read comes after the open, on a serial line and over tcp://. The first read
// waits for a quiet line (a read's default timeout) and is answered by the module.
void TestCtl::lateAnswerOfAnEarlierRun_data() {
    QTest::addColumn<bool>("network");
    QTest::addColumn<int>("lateAt");   // when the earlier run's answer comes, ms after the start
    QTest::addColumn<std::uint64_t>("sent");
    QTest::newRow("serial") << false << 40 << 40 + quietAtOpen(9600);
    QTest::newRow("tcp") << true << 40 << 40 + quietAtOpen(9600, ctl::kNetAllowanceMs);
    QTest::newRow("serial, waiting at the open") << false << 0 << quietAtOpen(9600);
}

void TestCtl::lateAnswerOfAnEarlierRun() {
    QFETCH(bool, network);
    QFETCH(int, lateAt);
    QFETCH(std::uint64_t, sent);
    Bench b;
    b.network = network;
    b.addModule(1, 9600) = SimModule(1, 0, 0x01, SimModule::codeForRate(9600));   // relay 2 off
    if (lateAt == 0) b.io.feed(1, f("00 03 02 00 01"));
    else b.clock.at(std::uint64_t(lateAt), [&b] { b.io.feed(1, f("00 03 02 00 01")); });   // "on"
    const auto r = b.run({"relay", "2", "get"}, 1);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json["state"].toString(), QString("off"));
    QCOMPARE(b.clock.now(), sent + b.replyDelay);
}

// The tail of broken answers meant for an earlier run (several modules that
// answered station 0 at once) runs into the read that goes before a write: the
// read is made again after a quiet line, and the write goes out.
void TestCtl::lateAnswerIntoReadBeforeWrite() {
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    b.clock.at(2, [&b] { b.io.feed(1, ByteArray{0x00, 0x03, 0x02, 0x01}); });
    const auto r = b.run({"relay", "3", "on"}, 1);
    QCOMPARE(r.exit, 0);
    QCOMPARE(int(m.relays()), 0x04);
    QCOMPARE(b.io.count("write"), 3);   // the read, once more, the write
}

// The quiet line after the open: bounded on a line that never falls quiet;
// a write does not wait for it (its answer repeats register and value), the
// first read does, once.
void TestCtl::quietLineAfterOpen() {
    Bench b;
    b.io.openable.insert(1);
    b.io.onWrite = [&](int port, int, const ByteArray& req) {
        b.feedAt(port, 5, req[1] == 0x06 ? req : f("00 03 02 00 00"));
    };
    ctl::CtlLink link(b.io, b.ctlClock);
    const ByteArray read = f("00 03 00 3C 00 01"), write = f("00 06 00 3C 00 01");
    QCOMPARE(link.open(1, 9600), 0);
    link.expectQuietLine(100);
    const ctl::Exchange w = link.transact(write, 50);
    QCOMPARE(w.sentMs, std::int64_t(0));
    const ctl::Exchange first = link.transact(read, 50);
    QVERIFY(first.ok());
    QCOMPARE(first.sentMs - w.doneMs, std::int64_t(100));
    QCOMPARE(link.transact(read, 50).sentMs, first.doneMs);

    QCOMPARE(link.open(1, 9600), 0);
    link.expectQuietLine(100);
    std::function<void()> noise = [&] {   // a byte every 5 ms, for ever
        b.io.feed(1, ByteArray{0x55});
        b.clock.at(b.clock.now() + 5, noise);
    };
    const std::int64_t t0 = b.clock.now();
    noise();
    QCOMPARE(link.transact(read, 50).sentMs - t0, std::int64_t(400));
}

void TestCtl::stationLists_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("stations");   // empty: refused
    QTest::newRow("range") << "1-4" << QList<int>{1, 2, 3, 4};
    QTest::newRow("mixed") << "1,5,9-11" << QList<int>{1, 5, 9, 10, 11};
    QTest::newRow("0 and 247") << "0,247" << QList<int>{0, 247};
    QTest::newRow("hex") << "0x1-0x3,0XF7" << QList<int>{1, 2, 3, 247};
    QTest::newRow("leading zeros are decimal") << "010" << QList<int>{10};
    QTest::newRow("hex 0xF8") << "0xF8" << QList<int>{};
    QTest::newRow("sign") << "+5" << QList<int>{};
    QTest::newRow("248") << "240-248" << QList<int>{};
    QTest::newRow("backwards") << "9-5" << QList<int>{};
    QTest::newRow("empty item") << "1,,3" << QList<int>{};
    QTest::newRow("letters") << "one" << QList<int>{};
    QTest::newRow("empty") << "" << QList<int>{};
}

void TestCtl::stationLists() {
    QFETCH(QString, text);
    QFETCH(QList<int>, stations);
    std::vector<int> got;
    std::string error;
    const bool ok = ctl::ParseStationList(text.toStdString(), got, error);
    QCOMPARE(ok, !stations.isEmpty());
    if (ok) QCOMPARE(QList<int>(got.begin(), got.end()), stations);
    else QVERIFY(error.find("is not a list of stations") != std::string::npos);
}

void TestCtl::requestsGoToTheStation() {
    Bench b;
    b.addBus(1, {3, 5});
    const auto r = b.run({"--station", "5", "relay", "2", "on"}, 1);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json["station"].toInt(), 5);
    QCOMPARE(b.io.writes(1).at(0), f("05 03 00 3D 00 01"));   // the read that tells whether the port echoes
    QCOMPARE(b.io.writes(1).at(1), f("05 06 00 3D 00 01"));
    QCOMPARE(int(b.bus[1]->relays()), 0x02);
    QCOMPARE(int(b.bus[0]->relays()), 0);
    // An answer from another station does not count.
    b.interfere = [&](int port, int, const ByteArray&) {
        b.feedAt(port, 5, f("03 03 02 00 01"));
        return true;
    };
    const auto wrong = b.run({"--station", "5", "relay", "2", "get"}, 1);
    QCOMPARE(wrong.exit, 1);
    QVERIFY(!wrong.json.contains("state"));
}

void TestCtl::addressMovesTheStation() {
    Bench b;
    b.addBus(1, {3, 5});
    const auto r = b.run({"--station", "5", "address", "9"}, 1);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json["confirmed"].toBool(), true);
    QCOMPARE(int(b.bus[1]->address()), 9);
    QCOMPARE(b.io.writes(1).at(2), f("09 03 00 01 00 01"));   // read back at the new station
    // With --station the new address must be a station.
    QCOMPARE(b.run({"--station", "5", "address", "300"}, 1).exit, 2);
}

void TestCtl::stationScanWaitsWireTimeAndAllowance() {
    Bench b;
    b.addBus(1, {3, 5});
    const auto r = b.run({"scan", "--stations", "1-6"}, 1);
    QCOMPARE(r.exit, 0);
    const QJsonArray st = r.json["stations"].toArray();
    QCOMPARE(st.size(), 2);
    QCOMPARE(st[0].toObject()["station"].toInt(), 3);
    QCOMPARE(st[0].toObject()["address"].toInt(), 3);
    QCOMPARE(st[1].toObject()["station"].toInt(), 5);
    QCOMPARE(st[1].toObject()["rate"].toInt(), 9600);
    // Four silent stations wait the wire time of request (8) and answer (7) plus the
    // allowance; the two answering end with their answers.
    QCOMPARE(b.clock.now(), quietAtOpen(9600) + 4 * (wire9600(15) + ctl::kTurnaroundMs) + 2 * b.replyDelay);
    // --timeout replaces the whole wait.
    const std::uint64_t t0 = b.clock.now();
    QCOMPARE(b.run({"scan", "--stations", "1", "--timeout", "25"}, 1).exit, 1);
    QCOMPARE(b.clock.now() - t0, quietAtOpen(9600) + 25);
}

void TestCtl::stationScanListsBrokenReplies() {
    Bench b;
    b.addBus(1, {3});
    b.interfere = [&](int port, int, const ByteArray& req) {
        if (req[0] == 3) b.feedAt(port, 5, ByteArray{0x03, 0x03, 0x02, 0x00, 0x03, 0x00, 0x00});
        return true;
    };
    const auto r = b.run({"scan", "--stations", "2-4"}, 1);
    QCOMPARE(r.exit, 1);
    const QJsonArray st = r.json["stations"].toArray();
    QCOMPARE(st.size(), 1);
    QCOMPARE(st[0].toObject()["result"].toString(), QString("bad-crc"));
    QVERIFY(!st[0].toObject().contains("address"));
}

namespace {
// What the host receives when n modules answer "00 03 02 00 00" to station 0
// at once, each three bit times after the one before, at 9600 bit/s.
ByteArray overlapping(int n) {
    std::vector<SimLine::Transmission> tx;
    for (int k = 0; k < n; ++k) tx.push_back({f("00 03 02 00 00"), k * 3 * 1000000000LL / 9600});
    ByteArray bytes;
    for (const auto& [due, byte] : SimLine::combine(tx, 9600)) bytes.push_back(byte);
    return bytes;
}
}   // namespace

// The hint that several modules may be answering station 0 comes with bytes
// that look like overlapping answers, not with line noise or a cut answer,
// and never when a station is named.
void TestCtl::brokenAnswerToStationZeroHints_data() {
    QTest::addColumn<ByteArray>("received");
    QTest::addColumn<bool>("hint");
    QTest::newRow("two modules") << overlapping(2) << true;
    QTest::newRow("three modules") << overlapping(3) << true;
    QTest::newRow("noise") << ByteArray{0xFF, 0x00, 0x13} << false;
    QTest::newRow("noise, an answer long") << ByteArray{0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55} << false;
    QTest::newRow("an answer cut short") << ByteArray{0x00, 0x03, 0x02} << false;
}

void TestCtl::brokenAnswerToStationZeroHints() {
    QFETCH(ByteArray, received);
    QFETCH(bool, hint);
    QVERIFY(!ctl::CheckReply(f("00 03 00 3C 00 01"), received).ok());
    Bench b;
    b.addBus(1, {3, 5});
    b.interfere = [&](int port, int, const ByteArray&) {
        b.feedAt(port, 5, received);
        return true;
    };
    const auto r = b.run({"relay", "1", "get"}, 1);
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.err.find("several modules may be answering station 0") != std::string::npos, hint);
    QCOMPARE(r.err.find("scan --stations 1-247") != std::string::npos, hint);
    const auto named = b.run({"--station", "3", "relay", "1", "get"}, 1);
    QVERIFY(named.err.find("several modules") == std::string::npos);
}

void TestCtl::parallelScan_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("roundsBefore");   // silent rounds before the module's rate
    QTest::newRow("9600") << 9600 << 0;
    QTest::newRow("19200") << 19200 << 1;
    QTest::newRow("300") << 300 << 9;
}

void TestCtl::parallelScan() {
    QFETCH(int, rate);
    QFETCH(int, roundsBefore);
    Bench b;
    for (int p = 1; p <= 15; ++p) b.io.openable.insert(p);
    b.addModule(16, rate);
    const auto r = b.run({"scan"}, 0);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json["port"].toString(), QString("COM16"));
    QCOMPARE(r.json["rate"].toInt(), rate);
    // All 16 ports in each round; each silent round waits the wire time of the
    // probe (8 bytes) and its answer (15) plus the allowance.
    std::uint64_t expected = b.replyDelay;
    for (int i = 0; i < roundsBefore; ++i) {
        const int rr = ctl::FastRates()[static_cast<std::size_t>(i)];
        expected += (230 * 1000 + rr - 1) / rr + ctl::kTurnaroundMs;
    }
    QCOMPARE(b.clock.now(), expected);
    QCOMPARE(r.json["probes"].toArray().size(), 16 * (roundsBefore + 1));
    for (int p = 1; p <= 16; ++p) QVERIFY(!b.io.isOpen(p));
}

void TestCtl::parallelScanLeavesPortsThatDoNotOpen() {
    Bench b;
    b.addModule(2, 57600);
    b.io.openable.insert(3);
    const auto r = b.run({"scan", "--ports", "1-3"}, 0);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json["rate"].toInt(), 57600);
    // COM1 does not open and is left after the first round.
    int com1 = 0;
    for (const auto& v : r.json["probes"].toArray()) com1 += v.toObject()["port"].toInt() == 1;
    QCOMPARE(com1, 1);
}

// The probe's answer names the module's rate by its baud code. A slow
// module's answer that comes after the probe's wait, into the next rate's
// probe, is not taken for an answer at that rate: one more probe at the rate
// it names, with room for a slow answer, finds the module there. An answer
// naming a rate where nothing answers, or a code that names no rate, finds
// nothing.
void TestCtl::scanJudgesTheBaudCode_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("delay");        // the module's (at 9600) answer after the probe, ms; 0: no module
    QTest::addColumn<QString>("fed");      // without a module: a probe's answer that comes at 19200
    QTest::addColumn<int>("rate");         // found at; 0: nothing found
    QTest::addColumn<QString>("judged");   // the result of the probe at 19200
    const QStringList fast{"scan", "--ports", "1"}, sequential{"scan", "--sequential", "--ports", "1"};
    const QString names9600 = "00 03 0A 00 00 00 01 00 00 00 05 00 00";
    QTest::newRow("fast, 80 ms late") << fast << 80 << "" << 9600 << "other-rate";
    QTest::newRow("fast, 300 ms late") << fast << 300 << "" << 9600 << "";
    QTest::newRow("sequential, 150 ms late") << sequential << 150 << "" << 9600 << "other-rate";
    QTest::newRow("fast, names 9600, nothing there") << fast << 0 << names9600 << 0 << "other-rate";
    QTest::newRow("sequential, names 9600, nothing there") << sequential << 0 << names9600 << 0 << "other-rate";
    QTest::newRow("fast, baud code 256") << fast << 0 << "00 03 0A 00 00 00 01 00 00 01 00 00 00" << 0 << "bad-value";
    QTest::newRow("fast, input bits 4-7") << fast << 0 << "00 03 0A 00 F0 00 01 00 00 00 0D 00 00" << 0 << "bad-value";
}

void TestCtl::scanJudgesTheBaudCode() {
    QFETCH(QStringList, args);
    QFETCH(int, delay);
    QFETCH(QString, fed);
    QFETCH(int, rate);
    QFETCH(QString, judged);
    Bench b;
    if (delay > 0) {
        b.replyDelay = static_cast<std::uint64_t>(delay);
        b.addModule(1, 9600);
    } else {
        b.io.openable.insert(1);
        const ByteArray answer = f(fed.toLatin1().constData());
        b.interfere = [&b, answer](int port, int code, const ByteArray&) {
            if (code == Global::GetBaudCode(19200)) b.feedAt(port, 5, answer);
            return true;
        };
    }
    const auto r = b.run(args, 0);
    QCOMPARE(r.exit, rate ? 0 : 1);
    if (rate) QCOMPARE(r.json["rate"].toInt(), rate);
    const QJsonArray probes = r.json["probes"].toArray();
    bool sawJudged = judged.isEmpty();
    for (const auto& v : probes) {
        const QJsonObject p = v.toObject();
        QVERIFY(p["result"].toString() != "ok" || p["rate"].toInt() == 9600);
        if (p["rate"].toInt() == 19200 && p["result"].toString() == judged) sawJudged = true;
        if (p["result"].toString() == "other-rate") QCOMPARE(p["named_rate"].toInt(), 9600);
    }
    QVERIFY(sawJudged);
}

// Both scans behind adapters that echo: COM1 without a module, COM2 with one.
// An echo is never taken for an answer and every echoing port is named; with
// --echo one copy, of the request as addressed to the station, is expected
// and removed.
void TestCtl::scanEchoes_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("station");   // 0: a module at 19200 on COM2; else a module at that station, 9600
    QTest::addColumn<int>("rate");
    const QStringList ports{"scan", "--ports", "1-2"};
    QTest::newRow("fast") << ports << 0 << 19200;
    QTest::newRow("fast, --echo") << QStringList{"--echo"} + ports << 0 << 19200;
    QTest::newRow("sequential") << ports + QStringList{"--sequential"} << 0 << 19200;
    QTest::newRow("sequential, --echo") << QStringList{"--echo"} + ports + QStringList{"--sequential"} << 0 << 19200;
    QTest::newRow("fast, --echo, --station") << QStringList{"--echo", "--station", "5"} + ports << 5 << 9600;
    QTest::newRow("fast, --station") << QStringList{"--station", "5"} + ports << 5 << 9600;
}

void TestCtl::scanEchoes() {
    QFETCH(QStringList, args);
    QFETCH(int, station);
    QFETCH(int, rate);
    Bench b;
    b.io.openable.insert(1);
    if (station == 0) b.addModule(2, 19200);
    else b.addBus(2, {station});
    const auto module = b.interfere;
    b.interfere = [&b, module](int port, int code, const ByteArray& req) {
        b.feedAt(port, 1, req);   // the adapter's copy, ahead of any answer
        return module && module(port, code, req);
    };
    const auto r = b.run(args, 0);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json["port"].toString(), QString("COM2"));
    QCOMPARE(r.json["rate"].toInt(), rate);
    QCOMPARE(r.json["echoing_ports"].toArray(), (QJsonArray{"COM1", "COM2"}));
    const QJsonArray probes = r.json["probes"].toArray();
    QVERIFY(!probes.isEmpty());
    for (const auto& v : probes) {
        const QJsonObject p = v.toObject();
        if (!p.contains("tx") || p["tx"].toString().isEmpty()) continue;   // a rate the port cannot run at
        QVERIFY(p["result"].toString() != "ok" || p["port"].toInt() == 2);
        if (p["result"].toString() == "ok") QVERIFY(!p["rx"].toString().isEmpty());
        QVERIFY(p["rx"].toString() != p["tx"].toString());   // no echo taken for an answer
        if (p.contains("echo")) QCOMPARE(p["echo"].toString(), p["tx"].toString());
        QVERIFY(p["tx"].toString().startsWith(station ? "05 03" : "00 03"));
    }
}

void TestCtl::networkAllowance_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("wait");
    QTest::addColumn<int>("net");   // the network allowance, also in the quiet line awaited after the open
    const int wire = static_cast<int>(wire9600(15));
    const int net = ctl::kNetAllowanceMs;
    QTest::newRow("default") << QStringList{"relay", "1", "get"} << wire + 100 + net << net;
    QTest::newRow("--net-timeout") << QStringList{"--net-timeout", "30", "relay", "1", "get"} << wire + 100 + 30 << 30;
    QTest::newRow("--timeout") << QStringList{"--timeout", "50", "relay", "1", "get"} << 50 + net << net;
    QTest::newRow("scan") << QStringList{"scan", "--stations", "7"} << wire + ctl::kTurnaroundMs + net << net;
}

void TestCtl::networkAllowance() {
    QFETCH(QStringList, args);
    QFETCH(int, wait);
    QFETCH(int, net);
    Bench b;
    b.network = true;
    b.io.openable.insert(1);
    const auto r = b.run(args, 1);
    QCOMPARE(r.exit, 1);
    QCOMPARE(b.clock.now(), quietAtOpen(9600, net) + std::uint64_t(wait));
}

void TestCtl::droppedConnectionReportsNothing() {
    Bench b;
    b.network = true;
    b.io.openable.insert(1);
    b.io.onWrite = [&](int port, int, const ByteArray&) {
        const ByteArray half{0x00, 0x03, 0x02};
        b.feedAt(port, 5, half);
        b.clock.at(b.clock.now() + 8, [&b] { b.io.failOp["read"] = SIO_HANGUP; });
    };
    const auto r = b.run({"relay", "1", "get"}, 1);
    QCOMPARE(r.exit, 1);
    QVERIFY(!r.json.contains("state"));
    QVERIFY2(r.err.find("connection was lost") != std::string::npos, r.err.c_str());
    QCOMPARE(b.clock.now(), quietAtOpen(9600, ctl::kNetAllowanceMs) + 8);   // no waiting out the timeout
}

// Over a gateway the answer is the frame with the request's transaction id,
// protocol id 0, its unit id and a sound length; its body is checked as on a
// serial line; the gateway's own exceptions are told in words.
void TestCtl::gatewayAnswers_data() {
    using Alter = std::function<void(const Mbap::Frame&, Mbap::Frame&)>;
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Alter>("alter");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("error");   // a part of the failure message
    const QStringList get{"--station", "5", "relay", "1", "get"};
    const QStringList on{"--station", "5", "relay", "1", "on"};
    QTest::newRow("the answer") << get << Alter() << 0 << "";
    QTest::newRow("a write answered at once") << on << Alter() << 0 << "";
    QTest::newRow("late answer") << get
                                 << Alter([](const Mbap::Frame&, Mbap::Frame& a) { a.transaction = a.transaction - 1; })
                                 << 1 << "not the answer: transaction 0, not 1";
    QTest::newRow("protocol id") << get << Alter([](const Mbap::Frame&, Mbap::Frame& a) { a.protocol = 1; }) << 1
                                 << "not the answer: protocol id 1";
    QTest::newRow("unit id") << get << Alter([](const Mbap::Frame&, Mbap::Frame& a) { a.unit = 6; }) << 1
                             << "not the answer: unit id 6, asked 5";
    QTest::newRow("byte count") << get << Alter([](const Mbap::Frame&, Mbap::Frame& a) { a.pdu[1] = 4; }) << 1
                                << "wrong answer (byte count 4, expected 2)";
    QTest::newRow("function") << get << Alter([](const Mbap::Frame&, Mbap::Frame& a) { a.pdu[0] = 0x04; }) << 1
                              << "wrong answer (function 04";
    QTest::newRow("write's copy differs")
        << on << Alter([](const Mbap::Frame&, Mbap::Frame& a) { a.pdu[4] = 0; }) << 1 << "the echo differs";
    QTest::newRow("module's exception") << get << Alter([](const Mbap::Frame&, Mbap::Frame& a) {
        a.pdu = {0x83, 0x02};
    }) << 1 << "the module answered exception 02: illegal data address";
    QTest::newRow("0B: no module") << QStringList{"--station", "7", "relay", "1", "get"} << Alter() << 1
                                   << "exception 0B (gateway target device failed to respond): no module answered "
                                      "station 7";
    QTest::newRow("0A: no path") << get << Alter([](const Mbap::Frame&, Mbap::Frame& a) {
        a.pdu = {0x83, 0x0A};
    }) << 1 << "exception 0A (gateway path unavailable): it has no path to unit 5";
}

void TestCtl::gatewayAnswers() {
    using Alter = std::function<void(const Mbap::Frame&, Mbap::Frame&)>;
    QFETCH(QStringList, args);
    QFETCH(Alter, alter);
    QFETCH(int, exit);
    QFETCH(QString, error);
    Bench b;
    b.addGateway();
    b.alter = alter;
    const auto r = b.run(args, 1);
    QCOMPARE(r.exit, exit);
    QVERIFY2(QString::fromStdString(r.err).contains(error), r.err.c_str());
    QCOMPARE(b.gatewayRequests.size(), std::size_t(1));
    QCOMPARE(int(b.gatewayRequests[0].transaction), 1);
    QCOMPARE(int(b.gatewayRequests[0].unit), args[1].toInt());
    // An answer ends the wait at once; only what is not the answer waits out the timeout.
    if (exit == 0 || r.json["exception"].toObject().contains("code")) QCOMPARE(b.clock.now(), b.replyDelay);
}

// Every request gets a transaction id of its own, and a late answer to an
// earlier one, coming while the next waits, is not taken for its answer.
void TestCtl::gatewayFreshTransactions() {
    Bench b;
    b.addGateway();
    ctl::CtlLink link(*b.gateway, b.ctlClock);
    link.setEchoMode(ctl::EchoMode::None);
    link.setSettleAfterFailure(false);
    QCOMPARE(link.open(1, 9600), 0);
    b.alter = [&b](const Mbap::Frame& req, Mbap::Frame& a) {
        // The first answer says "on" and comes 20 ms into the second request's wait; the second comes after 40 ms.
        if (req.transaction == 1) b.feedAt(1, 120, Mbap::Encode(a.transaction, a.unit, {0x03, 0x02, 0x00, 0x01}));
        else b.feedAt(1, 40, Mbap::Encode(a.transaction, a.unit, a.pdu));
        a.pdu.clear();
    };
    const ByteArray read = ctl::ForStation(f("00 03 00 3C 00 01"), 5);
    QCOMPARE(link.transact(read, 100).verdict.status, ctl::ReplyStatus::NoReply);
    const ctl::Exchange second = link.transact(read, 100);
    QVERIFY(second.ok());
    QCOMPARE(second.reply, ctl::ForStation(f("00 03 02 00 00"), 5));
    QCOMPARE(second.doneMs - second.sentMs, std::int64_t(40));
    QVERIFY2(b.gateway->rejected().rfind("transaction 1, not 2", 0) == 0, b.gateway->rejected().c_str());
    QCOMPARE(b.gatewayRequests.size(), std::size_t(2));
    QCOMPARE(int(b.gatewayRequests[0].transaction), 1);
    QCOMPARE(int(b.gatewayRequests[1].transaction), 2);
    QCOMPARE(b.io.writes(1)[0], Mbap::Encode(1, 5, {0x03, 0x00, 0x3C, 0x00, 0x01}));
}

// scan --stations over a gateway: the gateway's 0B for a silent station is
// silence, not an answer.
void TestCtl::gatewayScanPassesSilentStations() {
    Bench b;
    b.addGateway();
    const auto r = b.run({"scan", "--stations", "1-7"}, 1);
    QCOMPARE(r.exit, 0);
    const QJsonArray stations = r.json["stations"].toArray();
    QCOMPARE(stations.size(), 1);
    QCOMPARE(stations[0].toObject()["station"].toInt(), 5);
    QCOMPARE(b.gatewayRequests.size(), std::size_t(7));
    QCOMPARE(int(b.gatewayRequests.back().transaction), 7);
}

// A gateway that drops the connection in the middle of an answer: exit 1 at once, nothing of it reported.
void TestCtl::gatewayDroppedConnection() {
    Bench b;
    b.addGateway();
    b.alter = [&b](const Mbap::Frame&, Mbap::Frame& a) {
        const ByteArray frame = Mbap::Encode(a.transaction, a.unit, a.pdu);
        b.feedAt(1, 5, ByteArray(frame.begin(), frame.begin() + 9));
        b.clock.at(b.clock.now() + 8, [&b] { b.io.failOp["read"] = SIO_HANGUP; });
        a.pdu.clear();
    };
    const auto r = b.run({"--station", "5", "relay", "1", "get"}, 1);
    QCOMPARE(r.exit, 1);
    QVERIFY(!r.json.contains("state"));
    QVERIFY2(r.err.find("the connection was lost") != std::string::npos, r.err.c_str());
    QCOMPARE(b.clock.now(), std::uint64_t(8));
}

QTEST_GUILESS_MAIN(TestCtl)
#include "test_ctl.moc"
