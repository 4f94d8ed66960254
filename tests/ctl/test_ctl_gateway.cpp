// tq38ctl behind a Modbus TCP gateway on simulated time: the answer's frame,
// transaction ids, a scan of stations and a dropped connection.
#include "CtlBench.h"

class TestCtlGateway : public QObject {
    Q_OBJECT
private slots:
    void gatewayAnswers_data();
    void gatewayAnswers();
    void gatewayFreshTransactions();
    void gatewayScanPassesSilentStations();
    void gatewayDroppedConnection();
};

// Over a gateway the answer is the frame with the request's transaction id,
// protocol id 0, its unit id and a sound length; its body is checked as on a
// serial line; the gateway's own exceptions are told in words.
void TestCtlGateway::gatewayAnswers_data() {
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

void TestCtlGateway::gatewayAnswers() {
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
void TestCtlGateway::gatewayFreshTransactions() {
    Bench b;
    b.addGateway();
    ctl::CtlLink link(*b.gateway, b.ctlClock);
    link.setEchoMode(ctl::EchoMode::None);
    link.setSettleAfterFailure(false);
    link.setFraming(ctl::Framing::Mbap);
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
    // Station and PDU as they came: no CRC is made up for them.
    QCOMPARE(second.reply, FrameCodec::GetByteArrForHexString("05 03 02 00 00"));
    QCOMPARE(second.value(0), std::uint16_t(0));
    QCOMPARE(second.doneMs - second.sentMs, std::int64_t(40));
    QVERIFY2(b.gateway->rejected().rfind("transaction 1, not 2", 0) == 0, b.gateway->rejected().c_str());
    QCOMPARE(b.gatewayRequests.size(), std::size_t(2));
    QCOMPARE(int(b.gatewayRequests[0].transaction), 1);
    QCOMPARE(int(b.gatewayRequests[1].transaction), 2);
    QCOMPARE(b.io.writes(1)[0], Mbap::Encode(1, 5, {0x03, 0x00, 0x3C, 0x00, 0x01}));
}

// scan --stations over a gateway: the gateway's 0B for a silent station is
// silence, not an answer.
void TestCtlGateway::gatewayScanPassesSilentStations() {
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
void TestCtlGateway::gatewayDroppedConnection() {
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

QTEST_GUILESS_MAIN(TestCtlGateway)
#include "test_ctl_gateway.moc"
