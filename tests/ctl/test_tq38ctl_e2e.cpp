// tq38ctl against the simulated module on pseudo-terminals, in real time:
// each command's exit status and JSON, exception replies, guarded changes,
// the ports listing, adapters that echo, stations on one line, device
// servers, late answers and output that cannot be written.
#include "CtlProcess.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Runs the tq38ctl program as a process of its own and judges it from outside, by exit status,
// standard output, standard error and JSON. Tests that need a module start a SimProcess and give
// its device to runCtl; the simulator keeps its state between runs, so a later run can read back
// what an earlier one changed. Throughout, 0 stands for success, 1 for a module that did not
// answer as it should, and 2 for a command, port or output that cannot be used. A new simulator
// for each test or row keeps them independent of each other.
class TestTq38ctlE2E : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void defaultTimeoutAnswers();
    void exceptionReply();
    void traceLines();
    void addressChangeConfirmed();
    void baudChangeConfirmed();
    void portErrors_data();
    void portErrors();
    void usageErrors_data();
    void usageErrors();
    void portsMissingDevice();
    void portsEveryEntry();
    void portsNoPermission();
    void echoingAdapter_data();
    void echoingAdapter();
    void busStations();
    void deviceServer();
    void deviceServerRefused_data();
    void deviceServerRefused();
    void lateAnswerOfAnEarlierRun_data();
    void lateAnswerOfAnEarlierRun();
    void outputCannotBeWritten_data();
    void outputCannotBeWritten();
    void readerGone();
    void deviceGoneWhileAwaited_data();
    void deviceGoneWhileAwaited();
};

// key names the member of the JSON answer that has to equal value, type included: a string, a
// number or an array. text is the plain output, compared for the rows that commands() counts as
// reads.
void TestTq38ctlE2E::commands_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("relay on") << QStringList{"relay", "4", "on"} << "set" << QJsonValue("on") << "relay 4 switched on";
    QTest::newRow("relay get") << QStringList{"relay", "2", "get"} << "state" << QJsonValue("on") << "relay 2: on";
    // The simulator starts with --relays 0x22, binary 100010: bits 1 and 5 are set, which are
    // relays 2 and 6.
    QTest::newRow("relays get") << QStringList{"relays", "get"} << "relays"
                                << QJsonValue(QJsonArray{"off", "on", "off", "off", "off", "on"})
                                << "relays: 1 off, 2 on, 3 off, 4 off, 5 off, 6 on";
    QTest::newRow("relays on") << QStringList{"relays", "on"} << "set" << QJsonValue("on") << "all relays switched on";
    QTest::newRow("input 1") << QStringList{"input", "1"} << "state" << QJsonValue("on") << "input 1: on";
    // --inputs 5 is binary 0101, so inputs 1 and 3 are on.
    QTest::newRow("input all") << QStringList{"input", "all"} << "inputs"
                               << QJsonValue(QJsonArray{"on", "off", "on", "off"})
                               << "inputs: 1 on, 2 off, 3 on, 4 off";
    QTest::newRow("address") << QStringList{"address"} << "address" << QJsonValue(12) << "station address: 12";
    QTest::newRow("baud") << QStringList{"baud"} << "code" << QJsonValue(5) << "device baud: 9600 (code 5)";
}

// The simulator is started anew for every row, so a relay switched in one row cannot change what
// the next one reads.
void TestTq38ctlE2E::commands() {
    QFETCH(QStringList, args);
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, text);
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--inputs", "5", "--relays", "0x22", "--address", "12"}));
    const QStringList common{"--port", sim.device(), "--timeout", kTimeout};

    // The JSON run comes first and is made for every row. Its answer has to name the device and
    // list the frames exchanged, with nothing on standard error.
    const CtlRun j = runCtl(common + QStringList{"--json"} + args);
    QCOMPARE(j.exit, 0);
    const QJsonObject o = j.json();
    QCOMPARE(o["ok"].toBool(), true);
    QCOMPARE(o[key], value);
    QCOMPARE(o["device"].toString(), sim.device());
    QVERIFY(!o["frames"].toArray().isEmpty());
    QVERIFY(j.err.isEmpty());

    // "relay 2 get" passes by its get, "address" and "baud" by being a single word, "input all" by
    // its first word. "relay 4 on" meets none of the three and is not sent a second time.
    if (args.contains("get") || args.size() == 1 || args[0] == "input") {   // reads: the same again as text
        const CtlRun t = runCtl(common + args);
        QCOMPARE(t.exit, 0);
        QCOMPARE(t.outText().trimmed(), text);
    }
}

// No --timeout is given here, so the limit the program works out for itself is what is tested. At
// 115200 baud the wire time adds little to it.
void TestTq38ctlE2E::defaultTimeoutAnswers() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--baud", "115200", "--relays", "1"}));
    // The default timeout leaves 100 ms beside the wire time; allow a loaded machine a few tries.
    int exit = -1;
    // exit starts at -1 so that the loop is entered, and the first success ends it. Only five
    // failures in a row fail the test.
    for (int i = 0; i < 5 && exit != 0; ++i)
        exit = runCtl({"--port", sim.device(), "--baud", "115200", "relay", "1", "get"}).exit;
    QCOMPARE(exit, 0);
}

// 0x3D is the register of relay 2: the trace test shows relay 1 at 0x3C, and the relays follow one
// another. The simulator answers this register with an exception, which is an answer from the
// module and so gives exit 1, not 2.
void TestTq38ctlE2E::exceptionReply() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--fail-register", "0x3D", "--fail-code", "2"}));
    const CtlRun r = runCtl({"--port", sim.device(), "--timeout", kTimeout, "--json", "relay", "2", "on"});
    QCOMPARE(r.exit, 1);
    const QJsonObject o = r.json();
    QCOMPARE(o["ok"].toBool(), false);
    QCOMPARE(o["exception"].toObject()["code"].toInt(), 2);
    QCOMPARE(o["exception"].toObject()["meaning"].toString(), QString("illegal data address"));
    // With --json the reason still goes to standard error, as a single line, beside the JSON on
    // standard output.
    QCOMPARE(r.errText().count('\n'), 1);
    QVERIFY2(r.errText().contains("exception 02: illegal data address"), r.err.constData());
    // Other registers still answer.
    QCOMPARE(runCtl({"--port", sim.device(), "--timeout", kTimeout, "relay", "3", "on"}).exit, 0);
}

// One register read gives exactly three lines: the wait for a quiet line, the request (TX) and the
// answer (RX).
void TestTq38ctlE2E::traceLines() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet"}));
    const CtlRun r = runCtl({"--port", sim.device(), "--timeout", kTimeout, "--trace", "relay", "1", "get"});
    QCOMPARE(r.exit, 0);
    QStringList lines = r.errText().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    // Hours, minutes, seconds and milliseconds, as in 12:34:56.789, followed by a blank.
    const QString stamp = "^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ";
    // The device name goes into a pattern, so characters with a meaning there have to be escaped.
    const QString dev = QRegularExpression::escape(sim.device());
    // The first read after the open waits for a quiet line.
    QVERIFY2(QRegularExpression(stamp + "-- " + dev + " waited \\d+ ms for a quiet line$").match(lines[0]).hasMatch(),
             qPrintable(lines[0]));
    // With the waiting line dropped, the request is lines[0] and the answer lines[1].
    lines.removeFirst();
    // A Modbus RTU request: station 00, function 03 (read registers), first register 003C, count
    // 0001, then the two bytes of the CRC.
    QVERIFY2(QRegularExpression(stamp + "TX " + dev + " 00 03 00 3C 00 01 45 D7$").match(lines[0]).hasMatch(),
             qPrintable(lines[0]));
    // The answer repeats station and function, then gives 02 as the number of data bytes, the
    // value 0000 for a relay that is off, and the CRC.
    QVERIFY2(QRegularExpression(stamp + "RX " + dev + " 00 03 02 00 00 85 84$").match(lines[1]).hasMatch(),
             qPrintable(lines[1]));
    // A port of the table is shown by its COM number.
    const CtlRun com = runCtl({"--port", "COM2", "--timeout", kTimeout, "--trace", "relay", "1", "get"},
                              "/nonexistent/x:" + sim.device());
    QCOMPARE(com.exit, 0);
    // The table separates its entries by colons, so the simulator in second place is COM2. The
    // trace has to use the name the user gave, not the path behind it.
    QVERIFY2(com.errText().contains(" TX COM2 00 03 00 3C 00 01 45 D7\n"), com.err.constData());
}

// 65535 is the largest value a 16-bit register holds, and it has to come back as that, not as -1.
// It is far beyond the stations Modbus can address, so the confirmation cannot go to the new
// address as a station.
void TestTq38ctlE2E::addressChangeConfirmed() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet"}));
    const CtlRun r = runCtl({"--port", sim.device(), "--timeout", kTimeout, "--json", "address", "65535"});
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json()["confirmed"].toBool(), true);
    QCOMPARE(r.json()["address"].toInt(), 65535);
    // The module still answers station 0 under its new address.
    const CtlRun back = runCtl({"--port", sim.device(), "--timeout", kTimeout, "address"});
    QCOMPARE(back.outText().trimmed(), QString("station address: 65535"));
}

// The module leaves the old rate with the change, so the confirmation has to be read at 38400 by
// the same run. The runs after it show both sides: silence at 9600 and an answer at 38400.
void TestTq38ctlE2E::baudChangeConfirmed() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet"}));
    const CtlRun r = runCtl({"--port", sim.device(), "--timeout", kTimeout, "--json", "baud", "38400"});
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json()["confirmed"].toBool(), true);
    QCOMPARE(r.json()["rate"].toInt(), 38400);
    // Silence is what is expected here, so the whole timeout is waited out; 300 ms keeps that
    // short.
    QCOMPARE(runCtl({"--port", sim.device(), "--timeout", "300", "relay", "1", "get"}).exit,
             1);   // not at 9600 any more
    QCOMPARE(runCtl({"--port", sim.device(), "--timeout", kTimeout, "--baud", "38400", "relay", "1", "get"}).exit, 0);
    // 56000 cannot be confirmed through this port, so it is not sent.
    const CtlRun refused = runCtl({"--port", sim.device(), "--baud", "38400", "baud", "56000"});
    // Exit 2 and "nothing sent": the refusal comes before any frame, so the module stays at a rate
    // that can still be reached.
    QCOMPARE(refused.exit, 2);
    QVERIFY(refused.errText().contains("nothing sent"));
}

// The ports column is the table of COM numbers given to the program: entries separated by colons,
// counted from COM1.
void TestTq38ctlE2E::portErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing device") << QStringList{"--port", "/nonexistent/ttyUSB9", "relay", "1", "get"} << ""
                                    << "missing: /nonexistent/ttyUSB9 does not exist";
    QTest::newRow("not a tty") << QStringList{"--port", "/dev/null", "relay", "1", "get"} << ""
                               << "not a serial device";
    // The two colons in a row leave the second entry empty: COM1 is a, COM2 has no device and COM3
    // is b. An empty entry keeps its number, so those after it do not move up.
    QTest::newRow("empty COM entry") << QStringList{"--port", "COM2", "input", "all"}
                                     << "/nonexistent/a::/nonexistent/b"
                                     << "no device behind this COM number";
    // /dev/null is no serial device either, but the rate is what has to be reported.
    QTest::newRow("rate without line setting")
        << QStringList{"--port", "COM1", "--baud", "56000", "baud"} << "/dev/null"
        << "cannot run at 56000";
    // A name with a line end and a terminal escape in it stays on its one line, quoted.
    QTest::newRow("control characters in the path")
        << QStringList{"--port", "/nonexistent/tty\nUSB\x1b[2J9", "relay", "1", "get"} << ""
        << "missing: /nonexistent/tty\\nUSB\\x1B[2J9 does not exist";
}

// The count of line ends is what holds the row with control characters to its promise: a raw line
// end from the path would make it two. Nothing may reach standard output, where a script would
// take it for an answer.
void TestTq38ctlE2E::portErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, ports);
    QFETCH(QString, message);
    const CtlRun r = runCtl(args, ports);
    QCOMPARE(r.exit, 2);
    QCOMPARE(r.errText().count('\n'), 1);
    QVERIFY2(r.errText().contains(message), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

// Where the fault lies in another argument, a port is given as well, so that a missing port is not
// what gets the command refused.
void TestTq38ctlE2E::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"blink"};
    QTest::newRow("relay 0") << QStringList{"--port", "/dev/null", "relay", "0", "on"};
    QTest::newRow("address 70000") << QStringList{"--port", "/dev/null", "address", "70000"};
    QTest::newRow("baud 43000") << QStringList{"--port", "/dev/null", "baud", "43000"};
    QTest::newRow("bad --baud") << QStringList{"--baud", "fast", "ports"};
    // Modbus stations end at 247, so 248 is the first number too high.
    QTest::newRow("--station 248") << QStringList{"--port", "/dev/null", "--station", "248", "relay", "1", "get"};
    QTest::newRow("--stations off scan") << QStringList{"--port", "/dev/null", "--stations", "1-3", "relays", "get"};
    // The range begins well but ends beyond the last station; one bad end spoils the whole.
    QTest::newRow("bad --stations") << QStringList{"--port", "/dev/null", "scan", "--stations", "5-300"};
    QTest::newRow("--sequential off scan") << QStringList{"--port", "/dev/null", "--sequential", "input", "all"};
    QTest::newRow("tcp without port") << QStringList{"--port", "tcp://127.0.0.1", "relay", "1", "get"};
    QTest::newRow("bad --net-timeout") << QStringList{"--net-timeout", "soon", "ports"};
    // Both names are good, but relay works on one port only. The module check is the command that
    // takes a list.
    QTest::newRow("several ports off test") << QStringList{"--port", "COM1,COM2", "relay", "1", "get"};
    // COM1 alone would do: one item that is neither a COM name nor a path refuses the whole list.
    QTest::newRow("bad test port") << QStringList{"--ports", "COM1,ttyX", "test"};
    QTest::newRow("bad --port") << QStringList{"--port", "ttyUSB0", "ports"};
    QTest::newRow("--report outside test") << QStringList{"--report", "x.csv", "ports"};
    QTest::newRow("no port") << QStringList{"relay", "1", "get"};
}

// A single line that begins with the program's name: no help text may follow it, and a script can
// pick the reason from the stream.
void TestTq38ctlE2E::usageErrors() {
    QFETCH(QStringList, args);
    const CtlRun r = runCtl(args);
    QCOMPARE(r.exit, 2);
    QCOMPARE(r.errText().count('\n'), 1);
    QVERIFY(r.errText().startsWith("tq38ctl: "));
}

// In the table the missing device is COM1 and the simulator COM2. Listing them is a success even
// when one does not open, so the exit status is 0 and the trouble stands in that port's own entry.
void TestTq38ctlE2E::portsMissingDevice() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet"}));
    const CtlRun r = runCtl({"--json", "ports"}, "/nonexistent/ttyUSB9:" + sim.device());
    QCOMPARE(r.exit, 0);
    const QJsonArray ports = r.json()["ports"].toArray();
    QCOMPARE(ports.size(), 2);
    QCOMPARE(ports[0].toObject()["port"].toString(), QString("COM1"));
    QCOMPARE(ports[0].toObject()["opens"].toBool(), false);
    QVERIFY(ports[0].toObject()["problem"].toString().startsWith("missing"));
    QVERIFY(ports[0].toObject()["fix"].toString().contains("plug the adapter in"));
    QCOMPARE(ports[1].toObject()["opens"].toBool(), true);
    QCOMPARE(ports[1].toObject()["device"].toString(), sim.device());
    // One port asked for, and it does not open: a port error.
    const CtlRun one = runCtl({"--port", "COM1", "ports"}, "/nonexistent/ttyUSB9");
    // The status changes because the user named this port, but the listing with its reason still
    // goes to standard output.
    QCOMPARE(one.exit, 2);
    QVERIFY(one.outText().contains("COM1  /nonexistent/ttyUSB9  does not open: missing"));
}

// Every COM number of the table is listed, an empty entry too (a trailing one
// as well), each with why it does not open; a directory is not a serial device.
void TestTq38ctlE2E::portsEveryEntry() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet"}));
    QTemporaryDir dir;
    // Split at the colons this makes five entries: COM1 missing, COM2 empty, COM3 a directory,
    // COM4 the simulator, and COM5 empty after the last colon.
    const CtlRun r = runCtl({"--json", "ports"}, "/nonexistent/ttyUSB9::" + dir.path() + ":" + sim.device() + ":");
    QCOMPARE(r.exit, 0);
    const QJsonArray ports = r.json()["ports"].toArray();
    QCOMPARE(ports.size(), 5);
    // One text for each COM number in order. The fourth is not read, as COM4 opens, and the others
    // are compared by their beginning only.
    const QStringList problems{"missing: /nonexistent/ttyUSB9", "no device behind this COM number",
                               "not a serial device: " + dir.path(), "", "no device behind this COM number"};
    for (int i = 0; i < 5; ++i) {
        const QJsonObject p = ports[i].toObject();
        QCOMPARE(p["port"].toString(), "COM" + QString::number(i + 1));
        QCOMPARE(p["opens"].toBool(), i == 3);
        if (i != 3) QVERIFY2(p["problem"].toString().startsWith(problems[i]), qPrintable(p["problem"].toString()));
    }
    // COM1 is the empty entry before the colon and COM2 the directory. The whole output is
    // compared here, so a change to the wording, spacing or order of the listing has to be made in
    // this text too.
    const CtlRun text = runCtl({"ports"}, ":" + dir.path());
    QCOMPARE(text.outText(), "COM1  (no device)  does not open: no device behind this COM number; fix: plug the "
                             "adapter in, or name the device with TQ38_PORTS or --port /dev/...\nCOM2  " +
                                 dir.path() + "  does not open: not a serial device: " + dir.path() +
                                 "; fix: name the serial device (/dev/ttyUSB0, /dev/ttyACM0, /dev/ttyS0, ...)\n");
}

// The mode of the simulator's terminal is noted first, since it has to be put back once the
// listing has been taken.
void TestTq38ctlE2E::portsNoPermission() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet"}));
    const QByteArray dev = sim.device().toLocal8Bit();
    struct stat st {};
    QVERIFY(::stat(dev.constData(), &st) == 0);
    // Mode 0 shuts out the owner as well, but not root, whom file modes do not stop. That is why a
    // test run as root starts the program unprivileged.
    QVERIFY(::chmod(dev.constData(), 0) == 0);
    const CtlRun r = geteuid() == 0 ? runCtlUnprivileged({"ports"}, sim.device()) : runCtl({"ports"}, sim.device());
    ::chmod(dev.constData(), st.st_mode & 07777);
    // The checks wait until the mode is back, because a failing one leaves the function at once
    // and would skip that step.
    QCOMPARE(r.exit, 0);
    QVERIFY2(r.outText().contains("does not open: permission denied"), r.out.constData());
    // The command and the group are looked for separately, so the test does not depend on what
    // stands between them.
    QVERIFY2(r.outText().contains("sudo usermod -aG"), r.out.constData());
    QVERIFY2(r.outText().contains("dialout"), r.out.constData());
}

// Behind an adapter that hears itself: reads work with and without --echo
// (without it the user is told once); a write is never confirmed by the echo alone.
void TestTq38ctlE2E::echoingAdapter_data() {
    // sim holds options of the simulator and args those of tq38ctl. Both know an --echo: the
    // simulator's sends each request back, the program's says that this is to be expected.
    QTest::addColumn<QStringList>("sim");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("out");   // the text output, trimmed
    QTest::addColumn<QString>("err");   // in the error stream ("" : nothing there)
    // With --mute added the module itself stays silent, so the echo is all that comes back.
    const QStringList echo{"--echo"}, none{"--echo", "--mute"}, plain{};
    const QString note = "tq38ctl: note: the adapter on ";
    QTest::newRow("module, read") << echo << QStringList{"input", "all"} << 0 << "inputs: 1 on, 2 off, 3 on, 4 off"
                                  << note;
    QTest::newRow("module, reads: told once")
        << echo << QStringList{"relays", "get"} << 0 << "relays: 1 off, 2 on, 3 off, 4 off, 5 off, 6 on" << note;
    QTest::newRow("module, read, --echo")
        << echo << QStringList{"--echo", "input", "all"} << 0 << "inputs: 1 on, 2 off, 3 on, 4 off"
        << "";
    // A Modbus reply to a single register write is a copy of the request. With the echo two equal
    // frames arrive, the first from the adapter and the second from the module, and only the
    // second confirms the write.
    QTest::newRow("module, write: told once")
        << echo << QStringList{"relay", "3", "on"} << 0 << "relay 3 switched on" << note;
    QTest::newRow("module, write, --echo")
        << echo << QStringList{"--echo", "relay", "3", "on"} << 0 << "relay 3 switched on"
        << "";
    QTest::newRow("module, address set, --echo")
        << echo << QStringList{"--echo", "address", "7"} << 0 << "station address set to 7 (confirmed)"
        << "";
    // The user promised an echo, but the first frame to arrive is the module's answer. It must not
    // be taken for the echo, nor the run go on as if one had come.
    QTest::newRow("module, no echo, --echo") << plain << QStringList{"--echo", "relay", "1", "get"} << 1 << ""
                                             << "echo of the request did not come first";
    QTest::newRow("no module, read") << none << QStringList{"relay", "1", "get"} << 1 << ""
                                     << "only the adapter's echo of the request came back";
    // The hardest case: the one frame that comes back looks just like a good confirmation of the
    // write, and still the run has to fail.
    QTest::newRow("no module, write") << none << QStringList{"relay", "1", "on"} << 1 << ""
                                      << "only the adapter's echo of the request came back";
    QTest::newRow("no module, relays") << none << QStringList{"relays", "off"} << 1 << ""
                                       << "only the adapter's echo of the request came back";
    QTest::newRow("no module, write, --echo") << none << QStringList{"--echo", "relay", "1", "on"} << 1 << ""
                                              << "only the adapter's echo of the request came back";
    // Without --echo a read goes before the write: its echo tells, and nothing is written.
    QTest::newRow("no module, address set") << none << QStringList{"address", "7"} << 1 << ""
                                            << "(read before the write): no answer from the module";
    QTest::newRow("no module, baud set") << none << QStringList{"baud", "19200"} << 1 << ""
                                         << "(read before the write): no answer from the module";
}

// Each row runs twice on the same module, as text and as JSON, so a write is repeated and has to
// end with the same status.
void TestTq38ctlE2E::echoingAdapter() {
    QFETCH(QStringList, sim);
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, out);
    QFETCH(QString, err);
    SimProcess module;
    QVERIFY(module.start(QStringList{"--quiet", "--inputs", "5", "--relays", "0x22"} + sim));
    const CtlRun r = runCtl(QStringList{"--port", module.device(), "--timeout", kTimeout} + args);
    QVERIFY2(r.exit == exit, r.err.constData());
    QCOMPARE(r.outText().trimmed(), out);
    // An empty err demands an empty error stream. Otherwise the text has to occur exactly once,
    // which is what "told once" means for the note.
    if (err.isEmpty()) QVERIFY2(r.err.isEmpty(), r.err.constData());
    else QVERIFY2(r.errText().count(err) == 1, r.err.constData());
    // JSON: the echo apart from the answer in every frame it came with.
    const CtlRun j = runCtl(QStringList{"--port", module.device(), "--timeout", kTimeout, "--json"} + args);
    QCOMPARE(j.exit, exit);
    for (const QJsonValue f : j.json()["frames"].toArray()) {
        // An echo is reported in a field of its own and has to equal the request it came from.
        // Frames without one are passed over.
        if (sim.contains("--echo") && !f["echo"].toString().isEmpty())
            QCOMPARE(f["echo"].toString(), f["tx"].toString());
        // Equal rx and tx would mean an echo taken for the answer. Frames beginning 00 06, a
        // register write to station 0, are exempt because their true reply is such a copy.
        QVERIFY(f["rx"].toString() != f["tx"].toString() || f["tx"].toString().startsWith("00 06"));
    }
}

// Three modules share one line, each answering at its own station, with its address register
// holding the same number.
void TestTq38ctlE2E::busStations() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--bus", "3,5,9"}));
    const QStringList common{"--port", sim.device()};
    const CtlRun scan = runCtl(common + QStringList{"--json", "scan", "--stations", "1-10"});
    QCOMPARE(scan.exit, 0);
    const QJsonArray st = scan.json()["stations"].toArray();
    // Seven of the ten stations are silent, and the scan has to go past them. The loop below also
    // expects the modules in rising order.
    QCOMPARE(st.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(st[i].toObject()["station"].toInt(), QList<int>({3, 5, 9})[i]);
        QCOMPARE(st[i].toObject()["address"].toInt(), QList<int>({3, 5, 9})[i]);
    }
    // Each module by its station.
    QCOMPARE(runCtl(common + QStringList{"--timeout", kTimeout, "--station", "5", "relay", "2", "on"}).exit, 0);
    QCOMPARE(
        runCtl(common + QStringList{"--timeout", kTimeout, "--station", "5", "relay", "2", "get"}).outText().trimmed(),
        QString("relay 2: on"));
    // Relay 2 is on at station 5 and still off at station 3, so the write reached only the module
    // it was meant for.
    QCOMPARE(
        runCtl(common + QStringList{"--timeout", kTimeout, "--station", "3", "relay", "2", "get"}).outText().trimmed(),
        QString("relay 2: off"));
    // Station 0 makes all three answer at once.
    const CtlRun zero = runCtl(common + QStringList{"--timeout", kTimeout, "relay", "1", "get"});
    // Their answers run into each other. The run has to fail with the likely cause and print no
    // state, since whatever was read belongs to no one module.
    QCOMPARE(zero.exit, 1);
    QVERIFY2(zero.errText().contains("several modules may be answering station 0"), zero.err.constData());
    QVERIFY(zero.out.isEmpty());
    // A new address, confirmed at the new station.
    const CtlRun moved =
        runCtl(common + QStringList{"--timeout", kTimeout, "--json", "--station", "9", "address", "12"});
    // From the write on the module answers at station 12 and no longer at 9, so the confirming
    // read has to change station as well. The run after it finds the module there.
    QCOMPARE(moved.exit, 0);
    QCOMPARE(moved.json()["confirmed"].toBool(), true);
    QCOMPARE(runCtl(common + QStringList{"--station", "12", "--timeout", kTimeout, "address"}).outText().trimmed(),
             QString("station address: 12"));
}

// Port 0 lets the system choose a free TCP port, so tests can run side by side. The simulator's
// device() then gives the URL with the port chosen.
void TestTq38ctlE2E::deviceServer() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet", "--tcp", "0", "--no-pty", "--bus", "1,5"}));
    const QString url = sim.device();
    QVERIFY2(url.startsWith("tcp://127.0.0.1:"), qPrintable(url));
    // A device server is reported as "connects", where a serial device opens.
    QVERIFY(runCtl({"--port", url, "ports"}).outText().contains(url + "  connects"));
    const CtlRun get = runCtl({"--port", url, "--json", "--station", "5", "relay", "1", "on"});
    QCOMPARE(get.exit, 0);
    QCOMPARE(get.json()["device"].toString(), url);
    // scan over TCP scans stations only.
    const CtlRun scan = runCtl({"--port", url, "--json", "scan", "--stations", "1-6"});
    QCOMPARE(scan.exit, 0);
    // Stations 1 and 5 answer out of the six asked.
    QCOMPARE(scan.json()["stations"].toArray().size(), 2);
    QVERIFY(!scan.json().contains("probes"));
    // The rate is the server's: the module is set, the operator is told to set the server.
    const CtlRun baud = runCtl({"--port", url, "--json", "--station", "1", "baud", "19200"});
    QCOMPARE(baud.exit, 0);
    // A success without confirmation: the module took the new rate, but the serial line belongs to
    // the server, so the program cannot follow it there to read it back. server_rate tells a
    // script what to set.
    QCOMPARE(baud.json()["confirmed"].toBool(), false);
    QCOMPARE(baud.json()["server_rate"].toInt(), 19200);
    // The text form is tried on station 5, as the module at station 1 has already been set to
    // 19200.
    const CtlRun text = runCtl({"--port", url, "--station", "5", "baud", "19200"});
    QVERIFY2(text.outText().contains("set the device server's serial line to 19200 bit/s"), text.out.constData());
}

// A device server or a Modbus TCP gateway that takes no connection.
void TestTq38ctlE2E::deviceServerRefused_data() {
    // The two kinds of URL fail alike, but the fix has to name the right thing to look at, a
    // device server or a gateway.
    QTest::addColumn<QString>("option");   // of the simulator
    QTest::addColumn<QString>("fix");
    QTest::newRow("tcp://") << "--tcp"
                            << "device server's address and port";
    QTest::newRow("modbus-tcp://") << "--modbus-tcp"
                                   << "gateway's address and port";
}

void TestTq38ctlE2E::deviceServerRefused() {
    QFETCH(QString, option);
    QFETCH(QString, fix);
    QString url;
    {
        SimProcess sim;   // a port that was just free: nobody listens on it once the simulator has gone
        QVERIFY(sim.start({"--quiet", option, "0", "--no-pty"}));
        url = sim.device();
        // The stop has to succeed before the run below, or the connection would still be taken.
        QVERIFY(sim.stop());
    }
    const CtlRun r = runCtl({"--port", url, "relay", "1", "get"});
    QCOMPARE(r.exit, 2);
    QCOMPARE(r.errText().count('\n'), 1);
    QVERIFY2(r.errText().contains("cannot connect") && r.errText().contains(fix), r.err.constData());
    QVERIFY(r.out.isEmpty());
    // section(':', 0, -2) drops what follows the last colon, so a URL ending in :40001 becomes one
    // ending in :0.
    QCOMPARE(runCtl({"--port", url.section(':', 0, -2) + ":0", "relay", "1", "get"}).exit, 2);   // not a port
    // As for a single serial port that does not open, the listing is still written, here as JSON,
    // and the status is 2.
    const CtlRun ports = runCtl({"--port", url, "--json", "ports"});
    QCOMPARE(ports.exit, 2);
    QCOMPARE(ports.json()["ports"].toArray()[0].toObject()["opens"].toBool(), false);
}

// A run that gave up on a late answer, followed at once by another: the late
// answer (relay 1 on) is never taken for the next run's (relay 2 off).
void TestTq38ctlE2E::lateAnswerOfAnEarlierRun_data() {
    QTest::addColumn<QStringList>("line");
    QTest::addColumn<int>("late");   // beyond the first run's timeout (116 ms; 316 ms over tcp://)
    QTest::newRow("pseudo-terminal") << QStringList{} << 160;
    QTest::newRow("tcp://") << QStringList{"--tcp", "0", "--no-pty"} << 400;
}

// The reply to a register read does not say which register it is for, so relay 1's late answer has
// the very form relay 2's should have. Only the states tell them apart: relay 1 is on and relay 2
// off, so "relay 2: on" can come only from the wrong answer.
void TestTq38ctlE2E::lateAnswerOfAnEarlierRun() {
    QFETCH(QStringList, line);
    QFETCH(int, late);
    SimProcess sim;
    QVERIFY(sim.start(QStringList{"--quiet", "--relays", "1", "--late", QString::number(late)} + line));
    // Repeated because it depends on timing. From the second round on, the first run too begins
    // while an answer from the run before may still be on its way.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(runCtl({"--port", sim.device(), "relay", "1", "get"}).exit, 1);
        const CtlRun next = runCtl({"--port", sim.device(), "relay", "2", "get"});
        QVERIFY2(!next.outText().contains("relay 2: on"), next.out.constData());
        QCOMPARE(next.exit, 1);   // its own answer is as late
    }
}

// Standard output on a full device, or closed: exit 2 and one line on
// standard error; with it closed nothing is sent (relay 1 stays off).
void TestTq38ctlE2E::outputCannotBeWritten_data() {
    QTest::addColumn<QString>("redirect");
    QTest::addColumn<QString>("state");   // relay 1 afterwards
    // /dev/full can be opened and fails only when written to, by which time the relay has been
    // switched. A closed output can be noticed before anything is sent, so there the relay stays
    // off.
    QTest::newRow("/dev/full") << ">/dev/full"
                               << "on";
    QTest::newRow("closed") << ">&-"
                            << "off";
}

void TestTq38ctlE2E::outputCannotBeWritten() {
    QFETCH(QString, redirect);
    QFETCH(QString, state);
    SimProcess sim;
    QVERIFY(sim.start({"--quiet"}));
    QProcess p;
    // The program and the device go in as $0 and $1, so their paths need no quoting; only the
    // redirection has to be part of the shell's text. exec puts the program in the shell's place,
    // so the exit code is its own.
    p.start("/bin/sh", {"-c", "exec \"$0\" --port \"$1\" --timeout 2000 relay 1 on " + redirect, binDir() + "/tq38ctl",
                        sim.device()});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.startsWith("tq38ctl: cannot write the output: "), qPrintable(err));
    // A new run with a working output shows what the failed one did to the module.
    const CtlRun get = runCtl({"--port", sim.device(), "--timeout", kTimeout, "relay", "1", "get"});
    QCOMPARE(get.exit, 0);
    QCOMPARE(get.outText().trimmed(), "relay 1: " + state);
}

// Standard output a pipe whose reader has gone: the answer cannot be written,
// exit 2 with the reason on standard error, not an end by SIGPIPE.
void TestTq38ctlE2E::readerGone() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet"}));
    int fds[2];
    // The reading end is closed before the program starts, so the child does not inherit it. A
    // copy left open anywhere would count as a reader, and the write would succeed.
    QCOMPARE(::pipe(fds), 0);
    ::close(fds[0]);
    QProcess p;
    // Runs in the child between fork and exec, after QProcess has set up its own channels, so the
    // pipe takes the place of standard output there and leaves the test's own untouched.
    p.setChildProcessModifier([w = fds[1]] { ::dup2(w, 1); });
    p.start(binDir() + "/tq38ctl", {"--port", sim.device(), "--timeout", kTimeout, "relay", "1", "get"});
    QVERIFY(p.waitForFinished(60000));
    ::close(fds[1]);
    // An end by a signal would show as CrashExit. The exit code means something only after a
    // normal exit, so this comes first.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.startsWith("tq38ctl: cannot write the output: ") && err.contains(strerror(EPIPE)), qPrintable(err));
}

// The device goes away while its answer is awaited (a pseudo-terminal whose
// far end closes once the request has come): the run ends at once, long
// before its 20 s timeout, exit 1 with the device named as gone, not as a
// silent module.
void TestTq38ctlE2E::deviceGoneWhileAwaited_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("says");
    // says is how the error line has to go on after the program's name, so that the user sees
    // which command was cut short.
    QTest::newRow("relay 1 get") << QStringList{"relay", "1", "get"} << "relay 1: ";
    QTest::newRow("watch") << QStringList{"watch"} << "watch: ";
}

// The test holds the far end itself instead of starting a simulator, because it has to choose the
// moment of closing. It never answers.
void TestTq38ctlE2E::deviceGoneWhileAwaited() {
    QFETCH(QStringList, command);
    QFETCH(QString, says);
    TestPty pty;
    QVERIFY(pty.ok());
    QProcess p;
    p.start(binDir() + "/tq38ctl", QStringList{"--port", pty.device(), "--timeout", "20000"} + command);
    QVERIFY(p.waitForStarted(10000));
    // A read request is 8 bytes long: station, function, two for the register, two for the count
    // and two for the CRC. Closing before they have all come would test a failing open or write
    // instead of the wait.
    QCOMPARE(pty.receive(8, 10000).size(), 8);   // the request is out: its answer is awaited
    pty.closeMaster();
    // 10 s is half of the timeout given, so a run that just waits for the answer is caught here.
    QVERIFY2(p.waitForFinished(10000), "the run waits out its timeout");
    QCOMPARE(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.startsWith("tq38ctl: " + says) && err.contains("device went away") && err.contains(pty.device()),
             qPrintable(err));
    // Advice to scan would suit a module that stays silent, not a device that is gone.
    QVERIFY2(!err.contains("scan"), qPrintable(err));
}

// These tests need an application object for QProcess but no display, so the main() without a GUI
// is enough.
QTEST_GUILESS_MAIN(TestTq38ctlE2E)
#include "test_tq38ctl_e2e.moc"
