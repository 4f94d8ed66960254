// tq38ctl's request/reply link on simulated time: opening the port, the
// wait for an answer, echoes, late answers, the quiet line and the network
// allowance.
#include "CtlBench.h"

class TestCtlLink : public QObject {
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
    void echoOnceKnownGuardsWrites();
    void lateAnswerNotCreditedToTheNextRequest();
    void lateAnswerOfAnEarlierRun_data();
    void lateAnswerOfAnEarlierRun();
    void lateAnswerIntoReadBeforeWrite();
    void quietLineAfterOpen();
    void networkAllowance_data();
    void networkAllowance();
    void droppedConnectionReportsNothing();
};

void TestCtlLink::replyInPieces() {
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

void TestCtlLink::noReplyWaitsExactlyTheTimeout() {
    Bench b;
    b.io.openable.insert(1);
    ctl::CtlLink link(b.io, b.ctlClock);
    QCOMPARE(link.open(1, 9600), 0);
    const ctl::Exchange ex = link.transact(f("00 03 00 3C 00 01"), 116);
    QCOMPARE(ex.verdict.status, ctl::ReplyStatus::NoReply);
    QCOMPARE(ex.doneMs - ex.sentMs, std::int64_t(116));
    QCOMPARE(b.io.writes(1).size(), std::size_t(1));
}

void TestCtlLink::staleBytesNotCredited() {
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

void TestCtlLink::exceptionEndsTheWait() {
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

void TestCtlLink::endlessNoiseIsBounded() {
    Bench b;
    b.io.openable.insert(1);
    ctl::CtlLink link(b.io, b.ctlClock);
    QCOMPARE(link.open(1, 9600), 0);
    b.io.onWrite = [&](int, int, const ByteArray&) { b.io.feed(1, ByteArray(4000, 0x55)); };
    const ctl::Exchange ex = link.transact(f("00 03 00 3C 00 01"), 1000);
    QCOMPARE(ex.verdict.status, ctl::ReplyStatus::WrongLength);
    QVERIFY(ex.reply.size() <= 256 + 512);
}

void TestCtlLink::openSettings() {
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

void TestCtlLink::openRefusesRateWithoutLineSetting() {
    Bench b;
    b.io.openable.insert(1);
    ctl::CtlLink link(b.io, b.ctlClock);
    QCOMPARE(link.open(1, 56000), ctl::CtlLink::kRateRefused);
    QCOMPARE(link.open(1, 43000), ctl::CtlLink::kRateRefused);
    QCOMPARE(b.io.count("open"), 0);
    QVERIFY(!link.isOpen());
}

void TestCtlLink::openFailureReported() {
    Bench b;
    ctl::CtlLink link(b.io, b.ctlClock);
    QCOMPARE(link.open(2, 9600), int(SIO_NODEVICE));
    b.io.openable.insert(2);
    b.io.failOp["ioctl"] = SIO_BADPARM;
    QCOMPARE(link.open(2, 9600), int(SIO_BADPARM));
    QVERIFY(!b.io.isOpen(2));
    QVERIFY(!link.isOpen());
}

void TestCtlLink::defaultTimeout_data() {
    QTest::addColumn<ByteArray>("request");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("ms");
    QTest::newRow("read at 9600") << f("00 03 00 3C 00 01") << 9600 << 116;    // 150 bits: 15.6 ms
    QTest::newRow("write at 9600") << f("00 06 00 3c 00 01") << 9600 << 117;   // 160 bits: 16.7 ms
    QTest::newRow("read at 300") << f("00 03 00 3C 00 01") << 300 << 600;
    QTest::newRow("probe at 1200") << f("00 03 00 00 00 05") << 1200 << 292;   // 230 bits: 191.7 ms
    QTest::newRow("write at 115200") << f("00 06 00 3c 00 01") << 115200 << 102;
}

void TestCtlLink::defaultTimeout() {
    QFETCH(ByteArray, request);
    QFETCH(int, rate);
    QFETCH(int, ms);
    QCOMPARE(ctl::CtlLink::DefaultTimeoutMs(request, rate), ms);
}

// An adapter that echoes, with no module behind it: a read shows only the
// echo; once the echo is known on the port, a write's lone copy confirms
// nothing there, while another port detects afresh.
void TestCtlLink::echoOnceKnownGuardsWrites() {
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

void TestCtlLink::lateAnswerNotCreditedToTheNextRequest() {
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
void TestCtlLink::lateAnswerOfAnEarlierRun_data() {
    QTest::addColumn<bool>("network");
    QTest::addColumn<int>("lateAt");   // when the earlier run's answer comes, ms after the start
    QTest::addColumn<std::uint64_t>("sent");
    QTest::newRow("serial") << false << 40 << 40 + quietAtOpen(9600);
    QTest::newRow("tcp") << true << 40 << 40 + quietAtOpen(9600, ctl::kNetAllowanceMs);
    QTest::newRow("serial, waiting at the open") << false << 0 << quietAtOpen(9600);
}

void TestCtlLink::lateAnswerOfAnEarlierRun() {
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
void TestCtlLink::lateAnswerIntoReadBeforeWrite() {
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
void TestCtlLink::quietLineAfterOpen() {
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

void TestCtlLink::networkAllowance_data() {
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

void TestCtlLink::networkAllowance() {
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

void TestCtlLink::droppedConnectionReportsNothing() {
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

QTEST_GUILESS_MAIN(TestCtlLink)
#include "test_ctl_link.moc"
