// tq38ctl scan on simulated time: ports and rates, fast and sequential,
// stations on one line, the baud code's judgement and adapters that echo.
#include "CtlBench.h"

class TestCtlScan : public QObject {
    Q_OBJECT
private slots:
    void scanSkipsMissingAndSilentPorts();
    void scanGoesOnAfterRefusedRate();
    void scanCountsOnlyCheckedAnswers();
    void stationScanWaitsWireTimeAndAllowance();
    void stationScanListsBrokenReplies();
    void stationScanAsksLateStationsAgain_data();
    void stationScanAsksLateStationsAgain();
    void parallelScan_data();
    void parallelScan();
    void parallelScanLeavesPortsThatDoNotOpen();
    void scanSaysWhenNoPortOpens_data();
    void scanSaysWhenNoPortOpens();
    void scanJudgesTheBaudCode_data();
    void scanJudgesTheBaudCode();
    void scanEchoes_data();
    void scanEchoes();
};

void TestCtlScan::scanSkipsMissingAndSilentPorts() {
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

// A scan none of whose ports opens says so, and why each did not, grouped by
// the reason; one port that opens and stays silent is only "no module found".
void TestCtlScan::scanSaysWhenNoPortOpens_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("oneSilent");   // port 5 opens, and nothing answers there
    QTest::addColumn<QString>("error");
    const QString some = "no module found: no port of the scan opens (COM1, COM2, COM4: no serial device there; "
                         "COM3: port in use by another program); tq38ctl ports says why";
    const QString all = "no module found: no port of the scan opens (COM1, COM2, COM4 to COM16: no serial device "
                        "there; COM3: port in use by another program); tq38ctl ports says why";
    const QString silent = "no module found on the ports scanned";
    QTest::newRow("fast") << QStringList{"--ports", "1-4"} << false << some;
    QTest::newRow("sequential") << QStringList{"--sequential", "--ports", "1-4"} << false << some;
    QTest::newRow("fast, ports 1 to 16") << QStringList{} << false << all;
    QTest::newRow("sequential, ports 1 to 16") << QStringList{"--sequential"} << false << all;
    QTest::newRow("fast, one opens") << QStringList{"--ports", "1-5"} << true << silent;
    QTest::newRow("sequential, one opens") << QStringList{"--sequential", "--ports", "1-5"} << true << silent;
}

void TestCtlScan::scanSaysWhenNoPortOpens() {
    QFETCH(QStringList, args);
    QFETCH(bool, oneSilent);
    QFETCH(QString, error);
    Bench b;
    b.io.openable.insert(3);
    QCOMPARE(b.io.sio_open(3), 0);   // held by another program
    if (oneSilent) b.io.openable.insert(5);
    const auto r = b.run(QStringList{"scan"} + args, 0);
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.json["found"].toBool(true), false);
    QCOMPARE(r.json["error"].toString(), error);
}

void TestCtlScan::scanGoesOnAfterRefusedRate() {
    Bench b;
    b.addModule(2, 57600);
    const auto r = b.run({"scan", "--ports", "COM2"}, 0);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json["rate"].toInt(), 57600);
}

void TestCtlScan::scanCountsOnlyCheckedAnswers() {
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

void TestCtlScan::stationScanWaitsWireTimeAndAllowance() {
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

void TestCtlScan::stationScanListsBrokenReplies() {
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

// A station whose first answer comes late, into the next station's probe (and
// breaking that one's answer, or alone), is asked once more after a quiet
// line, and so is the station whose answer it broke: both are found.
void TestCtlScan::stationScanAsksLateStationsAgain_data() {
    QTest::addColumn<int>("lateMs");   // station 1's first answer, after the probe
    QTest::addColumn<QList<int>>("bus");
    // The probe waits 16 ms of wire time and 40 ms; station 2 answers 10 ms after its probe.
    QTest::newRow("into station 2's answer") << 70 << QList<int>{1, 2};
    QTest::newRow("into station 2's probe, nobody at 2") << 70 << QList<int>{1, 3};
    QTest::newRow("into station 3's probe, nobody at 3") << 100 << QList<int>{1, 2};
}

void TestCtlScan::stationScanAsksLateStationsAgain() {
    QFETCH(int, lateMs);
    QFETCH(QList<int>, bus);
    Bench b;
    b.addBus(1, std::vector<int>(bus.begin(), bus.end()));
    auto normal = b.interfere;
    bool first = true;
    b.interfere = [&](int port, int code, const ByteArray& req) {
        if (req[0] == 1 && first) {
            first = false;
            b.feedAt(port, std::uint64_t(lateMs), b.bus.front()->handle(req));
            return true;
        }
        return normal(port, code, req);
    };
    const auto r = b.run({"scan", "--stations", "1-3"}, 1);
    QVERIFY2(r.exit == 0, r.err.c_str());
    const QJsonArray st = r.json["stations"].toArray();
    QCOMPARE(st.size(), 2);
    QCOMPARE(st[0].toObject()["station"].toInt(), 1);
    QCOMPARE(st[0].toObject()["address"].toInt(), 1);
    QCOMPARE(st[1].toObject()["station"].toInt(), bus[1]);
    QCOMPARE(st[1].toObject()["address"].toInt(), bus[1]);
    QCOMPARE(r.json["answering"].toInt(), 2);
}

void TestCtlScan::parallelScan_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("roundsBefore");   // silent rounds before the module's rate
    QTest::newRow("9600") << 9600 << 0;
    QTest::newRow("19200") << 19200 << 1;
    QTest::newRow("300") << 300 << 9;
}

void TestCtlScan::parallelScan() {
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

void TestCtlScan::parallelScanLeavesPortsThatDoNotOpen() {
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
void TestCtlScan::scanJudgesTheBaudCode_data() {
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

void TestCtlScan::scanJudgesTheBaudCode() {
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
void TestCtlScan::scanEchoes_data() {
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

void TestCtlScan::scanEchoes() {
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

QTEST_GUILESS_MAIN(TestCtlScan)
#include "test_ctl_scan.moc"
