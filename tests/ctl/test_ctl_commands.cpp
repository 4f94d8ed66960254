// tq38ctl's commands on simulated time: what each sends, its exit status and
// JSON, writes behind adapters that echo, stations, and results that cannot
// be written.
#include "CtlBench.h"

// Drives tq38ctl's command runner and its argument parsers and compares what comes out with
// expected values. Most tests build a fresh Bench, put simulated modules on a port, run one
// command line and then look at the exit status, the JSON, the error text, the frames written and
// the module's own state. Where the modules should not behave normally, a hook set on the Bench
// before the run sees each request first: returning true keeps it from the module, returning false
// lets it through. Throughout, exit 1 stands for a failed exchange with the module and exit 2 for
// a refused argument or a result that could not be written.
class TestCtlCommands : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the private slots in this order. A slot ending in _data is not a test of its
    // own: it fills the table, and the slot of the same name without the suffix then runs once per
    // row, so the two must be renamed together.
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
    void noPortIsUsageError();
    void outputCannotBeWritten_data();
    void outputCannotBeWritten();
    void stationLists_data();
    void stationLists();
    void requestsGoToTheStation();
    void addressMovesTheStation();
    void brokenAnswerToStationZeroHints_data();
    void brokenAnswerToStationZeroHints();
    void silentModuleSuggestsScan_data();
    void silentModuleSuggestsScan();
    void badArgumentQuotedShort_data();
    void badArgumentQuotedShort();
    void networkPorts_data();
    void networkPorts();
};

void TestCtlCommands::commands_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    // The expected values below follow from the module that commands() sets up: relays 0x21 means
    // relays 1 and 6 are on, inputs 0x05 means inputs 1 and 3 are on, and the address is 7.
    QTest::newRow("relay on") << QStringList{"relay", "2", "on"} << 0 << "set" << QJsonValue("on");
    QTest::newRow("relay get") << QStringList{"relay", "6", "get"} << 0 << "state" << QJsonValue("on");
    QTest::newRow("relays get") << QStringList{"relays", "get"} << 0 << "relays"
                                << QJsonValue(QJsonArray{"on", "off", "off", "off", "off", "on"});
    QTest::newRow("relays off") << QStringList{"relays", "off"} << 0 << "set" << QJsonValue("off");
    QTest::newRow("input 3") << QStringList{"input", "3"} << 0 << "state" << QJsonValue("on");
    QTest::newRow("input all") << QStringList{"input", "all"} << 0 << "mask" << QJsonValue(5);
    QTest::newRow("address") << QStringList{"address"} << 0 << "address" << QJsonValue(7);
    QTest::newRow("baud") << QStringList{"baud"} << 0 << "baud" << QJsonValue("9600");
    // There are six relays, so 7 is refused as an argument with exit 2; nothing about the module
    // decides it.
    QTest::newRow("relay 7") << QStringList{"relay", "7", "on"} << 2 << "ok" << QJsonValue(false);
    QTest::newRow("address 65536") << QStringList{"address", "65536"} << 2 << "ok" << QJsonValue(false);
    // An empty key leaves the JSON unchecked in this row; only the exit status and the single
    // error line count.
    QTest::newRow("address -1") << QStringList{"address", "-1"} << 2 << "" << QJsonValue();
    QTest::newRow("input 0") << QStringList{"input", "0"} << 2 << "ok" << QJsonValue(false);
    // 0x2580 is 9600, the module's rate, so this row succeeds only if both the option and the
    // relay number are read as hexadecimal.
    QTest::newRow("relay 0x2, rate 0x2580")
        << QStringList{"--baud", "0x2580", "relay", "0x2", "on"} << 0 << "set" << QJsonValue("on");
    QTest::newRow("input 0X3") << QStringList{"input", "0X3"} << 0 << "state" << QJsonValue("on");
    QTest::newRow("relay 06 is six") << QStringList{"relay", "06", "get"} << 0 << "state" << QJsonValue("on");
    QTest::newRow("relay 010 is ten") << QStringList{"relay", "010", "get"} << 2 << "ok" << QJsonValue(false);
    QTest::newRow("relay +2") << QStringList{"relay", "+2", "on"} << 2 << "ok" << QJsonValue(false);
    QTest::newRow("relay 0x") << QStringList{"relay", "0x", "on"} << 2 << "ok" << QJsonValue(false);
    // The arguments are fine and the module is there, but it listens at 9600. The failure is
    // therefore one of the exchange, exit 1, and not of usage, exit 2.
    QTest::newRow("no answer at 19200") << QStringList{"--baud", "19200", "relay", "1", "get"} << 1 << "ok"
                                        << QJsonValue(false);
}

void TestCtlCommands::commands() {
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    Bench b;
    SimModule& m = b.addModule(3, 9600);
    // Assigning through the reference replaces the module the bench already holds, so the run on
    // port 3 meets these values. The mix of set and clear bits catches an answer taken from the
    // wrong bit.
    m = SimModule(7, 0x05, 0x21, 5);
    const auto r = b.run(args, 3);
    QCOMPARE(r.exit, exit);
    if (!key.isEmpty()) QCOMPARE(r.json[key], value);
    if (exit != 0) {
        QVERIFY(!r.err.empty());
        // Scripts can rely on a failure giving exactly one line, so both a missing newline and a
        // second message fail here.
        QCOMPARE(std::count(r.err.begin(), r.err.end(), '\n'), std::ptrdiff_t(1));   // one line
    }
    // Relay n is bit n-1 of the mask. The rows that switch one relay on successfully all name
    // relay 2, hence 0x02; a new row for another relay would need its own mask.
    if (args.contains("relay") && args.contains("on") && exit == 0) QVERIFY(m.relays() & 0x02);
    if (args.contains("relays") && args.contains("off")) QCOMPARE(int(m.relays()), 0);
}

void TestCtlCommands::exceptionReply() {
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    // Relay registers count up from 0x003C for relay 1, so relay 3 is 0x003E. The run reads that
    // register before writing it, and the exception is reported as the command's failure.
    m.setFailingRegister(0x003E, 2);
    const auto r = b.run({"relay", "3", "on"}, 1);
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.json["exception"].toObject()["code"].toInt(), 2);
    QCOMPARE(r.json["exception"].toObject()["meaning"].toString(), QString("illegal data address"));
    QVERIFY2(r.err.find("exception 02: illegal data address") != std::string::npos, r.err.c_str());
}

// A sound answer holding a value the module cannot have is a bad answer.
void TestCtlCommands::wrongValueIsAWrongAnswer_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("why");
    // The answer's bytes are station 0, function 03, two data bytes, then the value, here 2.
    QTest::newRow("relay 2") << QStringList{"relay", "1", "get"} << "00 03 02 00 02"
                             << "neither 0 nor 1";
    // The value is 0x0100, whose low byte is 0. Looking at the low byte alone would report the
    // input as off instead of refusing the answer.
    QTest::newRow("input 3: 256") << QStringList{"input", "3"} << "00 03 02 01 00"
                                  << "neither 0 nor 1";
    // 0x15 is binary 10101: bits 0 and 2 are real inputs, but bit 4 would be a fifth one.
    QTest::newRow("inputs 0x15") << QStringList{"input", "all"} << "00 03 02 00 15"
                                 << "input bits beyond the four inputs";
    // As with input 3 above, the high byte matters: 256 must not be cut down to code 0.
    QTest::newRow("baud code 256") << QStringList{"baud"} << "00 03 02 01 00"
                                   << "a baud code that names no rate";
    QTest::newRow("baud code 12") << QStringList{"baud"} << "00 03 02 00 0C"
                                  << "a baud code that names no rate";
}

void TestCtlCommands::wrongValueIsAWrongAnswer() {
    QFETCH(QStringList, args);
    QFETCH(QString, answer);
    QFETCH(QString, why);
    Bench b;
    // The port can be opened but has no module on it, so the bytes fed by the hook are the only
    // answer the command gets.
    b.io.openable.insert(1);
    const ByteArray reply = f(answer.toLatin1().constData());
    b.interfere = [&b, reply](int port, int, const ByteArray&) {
        b.feedAt(port, 5, reply);
        return true;
    };
    const auto r = b.run(args, 1);
    QCOMPARE(r.exit, 1);
    QVERIFY2(QString::fromStdString(r.err).contains(why), r.err.c_str());
    // A refused value must not leak into the JSON under any of the keys that a successful read
    // would use.
    QVERIFY(!r.json.contains("state") && !r.json.contains("inputs") && !r.json.contains("baud"));
}

void TestCtlCommands::addressConfirmed() {
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    // Without --station, an address above 247 is accepted. 300 needs both bytes of the register,
    // 0x012C, so a value cut to one byte would show up as 44.
    const auto r = b.run({"address", "300"}, 1);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json["confirmed"].toBool(), true);
    QCOMPARE(int(m.address()), 300);
    QCOMPARE(r.json["frames"].toArray().size(), 3);   // the read before the write, the write, the read-back
    // Index 1 is the write, between the two reads: function 06, register 0x0001, value 0x012C. The
    // frame in the JSON must match it as hex text, checksum included.
    QCOMPARE(r.json["frames"].toArray()[1].toObject()["tx"].toString(),
             QString::fromStdString(FrameCodec::GetHEXString(f("00 06 00 01 01 2C"))));
}

void TestCtlCommands::addressNotConfirmed() {
    Bench b;
    b.addModule(1, 9600);
    // The write is echoed but not taken.
    b.interfere = [&](int port, int, const ByteArray& req) {
        // Byte 1 of a request is the function code. Reads pass on to the module, so the read-back
        // gets its true address, still 1, and exposes the write that only seemed to succeed.
        if (req[1] != 0x06) return false;
        b.feedAt(port, 5, req);
        return true;
    };
    const auto r = b.run({"address", "300"}, 1);
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.json["confirmed"].toBool(), false);
    QVERIFY(r.err.find("the module reads 1") != std::string::npos);
}

void TestCtlCommands::baudConfirmedAtNewRate() {
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    // The write goes out at the old rate and the module changes over, so the confirmation has to
    // be asked for at the new one. A read-back at 9600 would meet silence although the change
    // worked.
    const auto r = b.run({"baud", "19200"}, 1);
    QCOMPARE(r.exit, 0);
    QCOMPARE(m.rate(), 19200);
    QCOMPARE(r.json["confirmed"].toBool(), true);
    QCOMPARE(b.io.baudCode(1), 13);                    // the read-back went out at 19200
    QCOMPARE(b.io.writes(1).size(), std::size_t(3));   // the read before the write, the write, the read-back
}

void TestCtlCommands::baudNotConfirmed() {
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
    // An echoed write is not enough: the module is silent at 19200, and the message has to tell
    // the user at which rate it can still be reached.
    QVERIFY2(r.err.find("still answers at 9600") != std::string::npos, r.err.c_str());
}

void TestCtlCommands::baudRefusedBeforeSending_data() {
    QTest::addColumn<QString>("rate");
    QTest::newRow("43000") << "43000";
    QTest::newRow("56000: no line setting here") << "56000";
    QTest::newRow("14400") << "14400";
    QTest::newRow("text") << "fast";
}

void TestCtlCommands::baudRefusedBeforeSending() {
    QFETCH(QString, rate);
    Bench b;
    SimModule& m = b.addModule(1, 9600);
    const auto r = b.run({"baud", rate}, 1);
    QCOMPARE(r.exit, 2);
    // A rate that went out before being refused could leave the module at a speed this port cannot
    // set, so not even the preliminary read may be written.
    QCOMPARE(b.io.count("write"), 0);
    QCOMPARE(m.rate(), 9600);
    // Every rate the refusal offers instead is one this port can set.
    const QString err = QString::fromStdString(r.err);
    const int open = err.indexOf('('), close = err.indexOf(')', open);
    // Only a refusal that says "is not a rate" and lists alternatives in brackets has something to
    // follow up; with other wording the row ends here, its main checks already made.
    if (!err.contains("is not a rate") || open < 0 || close < 0) return;
    for (const QString& offered : err.mid(open + 1, close - open - 1).split(' ')) {
        // A new bench for each offered rate, because a successful run moves its module to that
        // rate and the next run, starting at 9600, would no longer reach it.
        Bench other;
        other.addModule(1, 9600);
        const auto set = other.run({"baud", offered}, 1);
        QVERIFY2(set.exit == 0, qPrintable(offered + " offered, then: " + QString::fromStdString(set.err)));
    }
}

void TestCtlCommands::noPortIsUsageError() {
    Bench b;
    // The second argument of run picks the port, and 0 gives the command none.
    const auto r = b.run({"relay", "1", "get"}, 0);
    QCOMPARE(r.exit, 2);
    QVERIFY(r.err.find("no port given") != std::string::npos);
}

// A result that cannot be written (a full disk) is an error: exit 2 and one
// line on the error stream, also after a failure of the command itself.
void TestCtlCommands::outputCannotBeWritten_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("a read") << QStringList{"relay", "1", "get"};
    QTest::newRow("a write") << QStringList{"relay", "1", "on"};
    QTest::newRow("the command fails too") << QStringList{"--baud", "19200", "relay", "1", "get"};
}

void TestCtlCommands::outputCannotBeWritten() {
    QFETCH(QStringList, args);
    // A stream buffer without a put area hands every character to overflow. Returning eof makes
    // the stream go bad, and errno, set just before, supplies the reason the message must quote,
    // much as a full disk would.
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
    // Exit 2 also holds for the row whose command fails by itself with 1: the lost output takes
    // precedence.
    QCOMPARE(r.exit, 2);
    QCOMPARE(std::count(r.err.begin(), r.err.end(), '\n'), std::ptrdiff_t(1));
    // Comparing with 0 requires the message to start the error text. Together with the single
    // newline above, this means no other message comes before or after it.
    QVERIFY2(r.err.find("tq38ctl: cannot write the output: " + std::string(std::strerror(ENOSPC))) == 0, r.err.c_str());
}

// Writes behind an adapter that may echo, with or without a module, with and
// without --echo, on a serial line and over tcp://: a write is confirmed by
// the module's answer, never by the adapter's copy alone. On a port not yet
// known to echo or not, a read goes first and tells; the write then ends with
// its answer instead of waiting out its timeout for a second copy.
void TestCtlCommands::relayWriteBehindAdapter_data() {
    QTest::addColumn<bool>("echoes");
    QTest::addColumn<bool>("module");
    QTest::addColumn<bool>("network");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QStringList>("tx");     // the function codes sent, in order
    QTest::addColumn<bool>("adapterEcho");   // told to pass --echo
    QTest::addColumn<QString>("err");        // in the error text ("": none)
    QTest::addColumn<int>("ms");             // the run's time (-1: not checked)
    // The answer to a write, function 06, is a byte-for-byte copy of the request, so an echo looks
    // just like a confirmation. The answer to a read, function 03, differs from its request, which
    // is why a read can tell the two apart. Rows expecting only 03 are those where the read found
    // no module and the write was held back.
    const QStringList wr{"06"}, rd{"03"}, rdWr{"03", "06"};
    const QString echoOnly = "only the adapter's echo of the request came back";
    const QStringList relay3{"relay", "3", "on"}, baud{"baud", "19200"};
    // Each exchange takes 10 ms on the simulated clock, so a read and a write make 20. A write
    // waiting for a second copy that never comes would run well past that.
    QTest::newRow("plain, module: read first") << false << true << false << relay3 << 0 << rdWr << false << "" << 20;
    QTest::newRow("plain, module, relays")
        << false << true << false << QStringList{"relays", "on"} << 0 << rdWr << false << "" << 20;
    // The command succeeds and still writes to the error stream: the echo it discovered is
    // reported along with the advice to pass --echo.
    QTest::newRow("echo, module: the read's copy tells")
        << true << true << false << relay3 << 0 << rdWr << true << "pass --echo" << 20;
    // With --echo the question is already answered, so the read is skipped: one exchange, 10 ms,
    // and no advice.
    QTest::newRow("echo, module, --echo")
        << true << true << false << QStringList{"--echo"} + relay3 << 0 << wr << false << "" << 10;
    QTest::newRow("echo, no module") << true << false << false << relay3 << 1 << rd << true << echoOnly << -1;
    QTest::newRow("echo, no module, relays")
        << true << false << false << QStringList{"relays", "off"} << 1 << rd << true << echoOnly << -1;
    // No read goes first here, so the write itself is sent. Its one returning copy is taken for
    // the echo, and the missing second copy makes it a failure.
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

void TestCtlCommands::relayWriteBehindAdapter() {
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
    // Needed for the rows without a module: the port must open, so that the failure comes from the
    // silent line and not from the port.
    b.io.openable.insert(1);
    if (echoes)
        b.interfere = [&](int port, int, const ByteArray& req) {
            b.feedAt(port, 1, req);   // the adapter's copy, then the module (if any) as usual
            return false;
        };
    const auto r = b.run(args, 1);
    QVERIFY2(r.exit == exit, r.err.c_str());
    QStringList sent;
    // Only the function codes are compared, which lets one table cover relay, relays, address and
    // baud with their different registers.
    for (const ByteArray& w : b.io.writes(1)) sent << QString::asprintf("%02X", w.at(1));
    QCOMPARE(sent, tx);
    QCOMPARE(r.json["adapter_echo"].toBool(), adapterEcho);
    // An empty expectation demands an empty error stream, so unneeded advice on a plain adapter
    // fails the row as well.
    if (err.isEmpty()) QCOMPARE(QString::fromStdString(r.err), QString());
    else QVERIFY2(QString::fromStdString(r.err).contains(err), r.err.c_str());
    // A failed write must claim no success: "set" is absent, and "confirmed" is absent or false,
    // since toBool gives false for a missing key.
    if (exit != 0) QVERIFY(!r.json.contains("set") && !r.json["confirmed"].toBool());
    // Relay 3 is bit 2, so 0x04, and nothing else may be on. All six relays together are 0x3F.
    if (m && exit == 0 && args.contains("relay")) QCOMPARE(int(m->relays()), 0x04);
    if (m && exit == 0 && args.contains("relays")) QCOMPARE(int(m->relays()), 0x3F);
    if (m && exit == 0 && args.contains("baud")) QCOMPARE(m->rate(), 19200);
    if (ms >= 0) QCOMPARE(b.clock.now(), std::uint64_t(ms));
}

void TestCtlCommands::stationLists_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("stations");   // empty: refused
    QTest::newRow("range") << "1-4" << QList<int>{1, 2, 3, 4};
    QTest::newRow("mixed") << "1,5,9-11" << QList<int>{1, 5, 9, 10, 11};
    // Both ends of the accepted range; 248 is refused in the rows below, in decimal and as 0xF8.
    QTest::newRow("0 and 247") << "0,247" << QList<int>{0, 247};
    QTest::newRow("hex") << "0x1-0x3,0XF7" << QList<int>{1, 2, 3, 247};
    // Read as octal, 010 would be station 8.
    QTest::newRow("leading zeros are decimal") << "010" << QList<int>{10};
    QTest::newRow("hex 0xF8") << "0xF8" << QList<int>{};
    QTest::newRow("sign") << "+5" << QList<int>{};
    // One station out of range refuses the whole list; 240 to 247 are not kept.
    QTest::newRow("248") << "240-248" << QList<int>{};
    QTest::newRow("backwards") << "9-5" << QList<int>{};
    QTest::newRow("empty item") << "1,,3" << QList<int>{};
    QTest::newRow("letters") << "one" << QList<int>{};
    QTest::newRow("empty") << "" << QList<int>{};
}

void TestCtlCommands::stationLists() {
    QFETCH(QString, text);
    QFETCH(QList<int>, stations);
    std::vector<int> got;
    std::string error;
    const bool ok = ctl::ParseStationList(text.toStdString(), got, error);
    QCOMPARE(ok, !stations.isEmpty());
    if (ok) QCOMPARE(QList<int>(got.begin(), got.end()), stations);
    else QVERIFY(error.find("is not a list of stations") != std::string::npos);
}

void TestCtlCommands::requestsGoToTheStation() {
    Bench b;
    // bus[0] is station 3 and bus[1] station 5, in the order given here.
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
        // Apart from the station this is a good answer with value 1. If the station byte were
        // ignored, relay 2 would be reported as on.
        b.feedAt(port, 5, f("03 03 02 00 01"));
        return true;
    };
    const auto wrong = b.run({"--station", "5", "relay", "2", "get"}, 1);
    QCOMPARE(wrong.exit, 1);
    QVERIFY(!wrong.json.contains("state"));
}

void TestCtlCommands::addressMovesTheStation() {
    Bench b;
    b.addBus(1, {3, 5});
    const auto r = b.run({"--station", "5", "address", "9"}, 1);
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json["confirmed"].toBool(), true);
    QCOMPARE(int(b.bus[1]->address()), 9);
    // The first two frames still went to station 5. After the write the module answers only as 9,
    // so a read-back to 5 would find nobody.
    QCOMPARE(b.io.writes(1).at(2), f("09 03 00 01 00 01"));   // read back at the new station
    // With --station the new address must be a station.
    QCOMPARE(b.run({"--station", "5", "address", "300"}, 1).exit, 2);
}

namespace {
// What the host receives when n modules answer "00 03 02 00 00" to station 0
// at once, each three bit times after the one before, at 9600 bit/s.
ByteArray overlapping(int n) {
    std::vector<SimLine::Transmission> tx;
    // One bit at 9600 bit/s lasts about 104 microseconds, so the starts are 0, 312500 and 625000
    // ns. Dividing last keeps these exact; dividing first would round the bit time down.
    for (int k = 0; k < n; ++k) tx.push_back({f("00 03 02 00 00"), k * 3 * 1000000000LL / 9600});
    ByteArray bytes;
    // The due times are dropped: the hook feeds all the bytes in one go.
    for (const auto& [due, byte] : SimLine::combine(tx, 9600)) bytes.push_back(byte);
    return bytes;
}
}   // namespace

// The hint that several modules may be answering station 0 comes with bytes
// that look like overlapping answers, not with line noise or a cut answer,
// and never when a station is named.
void TestCtlCommands::brokenAnswerToStationZeroHints_data() {
    QTest::addColumn<ByteArray>("received");
    QTest::addColumn<bool>("hint");
    QTest::newRow("two modules") << overlapping(2) << true;
    QTest::newRow("three modules") << overlapping(3) << true;
    QTest::newRow("noise") << ByteArray{0xFF, 0x00, 0x13} << false;
    // Seven bytes is the length of a proper one-register answer: station, function, count, two
    // data bytes and two of checksum. Length alone must not bring up the hint.
    QTest::newRow("noise, an answer long") << ByteArray{0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55} << false;
    QTest::newRow("an answer cut short") << ByteArray{0x00, 0x03, 0x02} << false;
}

void TestCtlCommands::brokenAnswerToStationZeroHints() {
    QFETCH(ByteArray, received);
    QFETCH(bool, hint);
    // Checks the row itself: the bytes must not pass as a good answer to this request, or the run
    // would succeed and say nothing about the hint.
    QVERIFY(!ctl::CheckReply(f("00 03 00 3C 00 01"), received).ok());
    Bench b;
    b.addBus(1, {3, 5});
    b.interfere = [&](int port, int, const ByteArray&) {
        b.feedAt(port, 5, received);
        return true;
    };
    const auto r = b.run({"relay", "1", "get"}, 1);
    QCOMPARE(r.exit, 1);
    // Comparing with hint works both ways: the text must be there for overlapping answers and must
    // be missing for the others.
    QCOMPARE(r.err.find("several modules may be answering station 0") != std::string::npos, hint);
    QCOMPARE(r.err.find("scan --stations 1-247") != std::string::npos, hint);
    // The same bytes again with a station named. Only the addressed module should answer then, so
    // the hint would mislead, even in the rows that expect it above.
    const auto named = b.run({"--station", "3", "relay", "1", "get"}, 1);
    QVERIFY(named.err.find("several modules") == std::string::npos);
}

// No answer at the rate given: the module may run at another, and scan tries
// them all. Over tcp:// the rate is the server's, so scan is no help there; an
// answer, even a refusal, says the rate is right.
void TestCtlCommands::silentModuleSuggestsScan_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("hint");   // "": none
    const QString scan = "; if the module runs at another rate, \"tq38ctl --port COM1 scan\" finds it";
    QTest::newRow("relay get") << QStringList{"relay", "1", "get"} << false << scan;
    QTest::newRow("input all") << QStringList{"input", "all"} << false << scan;
    QTest::newRow("relay on") << QStringList{"relay", "2", "on"} << false << scan;
    QTest::newRow("address") << QStringList{"address"} << false << scan;
    QTest::newRow("test") << QStringList{"test"} << false << scan;
    // The suggested command repeats the station, so that it can be copied as it stands and still
    // looks for the same module.
    QTest::newRow("--station 5")
        << QStringList{"--station", "5", "relay", "1", "get"} << false
        << "; if the module runs at another rate, \"tq38ctl --port COM1 --station 5 scan\" finds it";
    QTest::newRow("tcp://") << QStringList{"relay", "1", "get"} << true << "";
    // The rate matches and relay 3 answers with an exception, so the command fails with exit 1
    // while the module has plainly been heard.
    QTest::newRow("at its rate, refused") << QStringList{"--baud", "19200", "relay", "3", "get"} << false << "";
}

void TestCtlCommands::silentModuleSuggestsScan() {
    QFETCH(QStringList, args);
    QFETCH(bool, network);
    QFETCH(QString, hint);
    Bench b;
    b.network = network;
    // The runs without --baud talk at 9600, so a module at 19200 stays silent to them.
    b.addModule(1, 19200).setFailingRegister(0x003E, 2);   // relay 3 refused
    const auto r = b.run(args, 1);
    QCOMPARE(r.exit, 1);
    QCOMPARE(std::count(r.err.begin(), r.err.end(), '\n'), std::ptrdiff_t(1));
    // The closing newline is trimmed off, as the hint has to be the very end of the message.
    const QString err = QString::fromStdString(r.err).trimmed();
    if (hint.isEmpty()) QVERIFY2(!err.contains("scan"), qPrintable(err));
    else QVERIFY2(err.endsWith(hint), qPrintable(err));
}

// A bad argument is quoted on one line, at most about 60 characters of it.
void TestCtlCommands::badArgumentQuotedShort_data() {
    QTest::addColumn<QStringList>("args");
    // 18 characters before the x's make 318 in all, with a line break near the start, so both the
    // cut and the escaping are put to the test.
    const QString lng = "line one\nline two " + QString(300, 'x');
    QTest::newRow("--port") << QStringList{"--port", lng, "relay", "1", "get"};
    QTest::newRow("--timeout") << QStringList{"--port", "COM1", "--timeout", lng, "relay", "1", "get"};
    QTest::newRow("--duration") << QStringList{"--port", "COM1", "watch", "--duration", lng};
    QTest::newRow("unknown option") << QStringList{"--port", "COM1", "-" + lng, "relay", "1", "get"};
    QTest::newRow("unknown command") << QStringList{"--port", "COM1", lng};
}

void TestCtlCommands::badArgumentQuotedShort() {
    QFETCH(QStringList, args);
    std::vector<std::string> a;
    for (const QString& s : args) a.push_back(s.toStdString());
    ctl::Options o;
    std::string error;
    // The parser is called directly: these arguments must fail before a port is involved.
    QVERIFY(!ctl::ParseArgs(a, o, error));
    QVERIFY2(error.find('\n') == std::string::npos, error.c_str());
    // The line break has to appear as a backslash and an n, two visible characters, rather than
    // being dropped.
    QVERIFY2(error.find("line one\\nline two") != std::string::npos, error.c_str());
    // A quote of about 60 characters has room for some 42 x's after the opening words, so 70 in a
    // row would mean it was not cut.
    QVERIFY2(error.find(std::string(70, 'x')) == std::string::npos, error.c_str());
    QVERIFY2(error.size() < 200, error.c_str());
}

// Network ports: an IPv6 address in brackets, with or without a port; a
// bare IPv6 address is refused (its last group would pass for the port).
void TestCtlCommands::networkPorts_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("host");   // "" when refused
    QTest::addColumn<int>("tcpPort");
    QTest::newRow("host and port") << "tcp://10.0.0.7:4001" << "10.0.0.7" << 4001;
    QTest::newRow("gateway, no port") << "modbus-tcp://gw.local" << "gw.local" << 502;
    QTest::newRow("[::1] with a port") << "tcp://[::1]:5020" << "::1" << 5020;
    QTest::newRow("gateway [::1]") << "modbus-tcp://[::1]" << "::1" << 502;
    QTest::newRow("gateway [::1]:5020") << "modbus-tcp://[::1]:5020" << "::1" << 5020;
    QTest::newRow("gateway [fe80::1]:502") << "modbus-tcp://[fe80::1]:502" << "fe80::1" << 502;
    QTest::newRow("bare ::1") << "modbus-tcp://::1" << "" << 0;
    QTest::newRow("bare ::1 and a port") << "tcp://::1:5020" << "" << 0;
    QTest::newRow("bare fe80::1") << "modbus-tcp://fe80::1" << "" << 0;
    QTest::newRow("unclosed bracket") << "tcp://[::1:5020" << "" << 0;
    QTest::newRow("text after the bracket") << "tcp://[::1]x:5020" << "" << 0;
    QTest::newRow("empty brackets") << "tcp://[]:5020" << "" << 0;
    QTest::newRow("tcp:// without a port") << "tcp://[::1]" << "" << 0;
}

void TestCtlCommands::networkPorts() {
    QFETCH(QString, port);
    QFETCH(QString, host);
    QFETCH(int, tcpPort);
    std::string gotHost;
    int gotPort = 0;
    const bool ok = ctl::ParseNetworkPort(port.toStdString(), gotHost, gotPort);
    QCOMPARE(ok, !host.isEmpty());
    ctl::Options o;
    std::string error;
    // The same text goes through the full command line as well, so the option parser cannot accept
    // a port that ParseNetworkPort refuses, or the reverse.
    const bool parsed = ctl::ParseArgs({"--port", port.toStdString(), "relay", "1", "get"}, o, error);
    QCOMPARE(parsed, ok);
    if (ok) {
        QCOMPARE(QString::fromStdString(gotHost), host);
        QCOMPARE(gotPort, tcpPort);
    } else if (port.count(':') > 2 && !port.contains('[')) {
        QVERIFY2(error.find("an IPv6 address goes in brackets") != std::string::npos, error.c_str());
    }
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc file is
// included after it because a Q_OBJECT class declared in a .cpp needs its generated code in the
// same file.
QTEST_GUILESS_MAIN(TestCtlCommands)
#include "test_ctl_commands.moc"
