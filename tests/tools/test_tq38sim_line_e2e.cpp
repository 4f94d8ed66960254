// tq38sim in real time on its pseudo-terminal: answers at its rate only,
// switches rate after a baud write, takes numbers in hex, paces its output
// and idles; several modules on one line, the adapter's echo, noise and
// answer faults.
#include "SimE2E.h"

// Runs the simulator as a separate process and talks to it as a Modbus RTU host would, comparing
// raw reply bytes, CRC included, with expected ones. Most tests go the same way: start the process
// with options, open the device it reports, set the host's line rate, then exchange frames. The
// process log is a second channel: it shows that a request was seen and dropped, which silence
// alone cannot. Tests share no state, since each starts its own simulator. A slot ending in _data
// supplies the rows for its namesake, which runs once per row.
class TestTq38SimLineE2E : public QObject {
    Q_OBJECT
private slots:
    void answersAtItsRate_data();
    void answersAtItsRate();
    void silentAtOtherRate_data();
    void silentAtOtherRate();
    void baudSwitch();
    void standardRateIsStandard_data();
    void standardRateIsStandard();
    void hangUpAfter();
    void stall();
    void exceptionReply();
    void numberForms_data();
    void numberForms();
    void clientReopens();
    void outputPaced();
    void idleCpu();
    void bus();
    void echo_data();
    void echo();
    void faults_data();
    void faults();
    void lateAnswers();
    void noiseSeeded();
};

namespace {

// CPU time (user + system) of a process in seconds, from /proc.
double cpuSeconds(qint64 pid) {
    const QList<QByteArray> fields = procStat(pid);
    if (fields.isEmpty()) return -1;
    // utime and stime are fields 14 and 15.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

}   // namespace

void TestTq38SimLineE2E::answersAtItsRate_data() {
    QTest::addColumn<int>("rate");
    // Zero stands for no --baud option at all, so this row checks the built-in default.
    QTest::newRow("default 9600") << 0;
    QTest::newRow("300") << 300;
    QTest::newRow("43000 (numeric rate)") << 43000;
    QTest::newRow("56000 (numeric rate)") << 56000;
    QTest::newRow("115200") << 115200;
}

// Checks the register map and the rate code at one rate per row. Requests go to station 0, which
// the module answers although its address is 7.
void TestTq38SimLineE2E::answersAtItsRate() {
    QFETCH(int, rate);
    SimProcess sim;
    QStringList args{"--relays", "0x21", "--inputs", "5", "--address", "7"};
    if (rate) args << "--baud" << QString::number(rate);
    QVERIFY(sim.start(args));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(rate ? rate : 9600));
    // Register 3 holds a code for the rate, not the rate itself; 5 is the code of the default
    // 9600.
    const int code = rate == 300 ? 0 : rate == 43000 ? 8 : rate == 56000 ? 9 : rate == 115200 ? 11 : 5;

    // Five registers make a reply of 15 bytes: 3 of header, 10 of data, 2 of CRC. In order they
    // hold inputs 5, address 7, relays 0x21, the rate code and 0.
    const ByteArray probe = port.transact("00 03 00 00 00 05", 15);
    QCOMPARE(hex(probe),
             rep(QString::asprintf("00 03 0A 00 05 00 07 00 21 00 %02X 00 00", code).toLatin1().constData()));
    // Relays also have a register each from 0x3C on. 0x21 has bits 0 and 5 set, so 0x3C reads 1
    // and so does 0x3C + 5 = 0x41, asked here under the module's own address.
    QCOMPARE(hex(port.transact("00 03 00 3C 00 01", 7)), rep("00 03 02 00 01"));
    QCOMPARE(hex(port.transact("07 03 00 41 00 01", 7)), rep("07 03 02 00 01"));
    // Switching on the second relay sets bit 1, so the relay register read next goes from 0x21 to
    // 0x23. A write is answered with a copy of the request, hence 8 bytes.
    QCOMPARE(hex(port.transact("00 06 00 3d 00 01", 8)), rep("00 06 00 3d 00 01"));
    QCOMPARE(hex(port.transact("00 03 00 02 00 01", 7)), rep("00 03 02 00 23"));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("TX " + rep("00 03 02 00 23")), 5000);
    QVERIFY(sim.log().contains("RX " + hex(frame("00 03 00 00 00 05"))));
}

void TestTq38SimLineE2E::silentAtOtherRate_data() {
    QTest::addColumn<int>("module");
    QTest::addColumn<int>("host");
    QTest::newRow("9600 vs 19200") << 9600 << 19200;
    QTest::newRow("9600 vs 7200 (numeric)") << 9600 << 7200;
    QTest::newRow("56000 vs 57600") << 56000 << 57600;
    QTest::newRow("115200 vs 9600") << 115200 << 9600;
}

// A real line garbles bytes between unequal rates; the simulator compares the two rates and drops
// the request instead.
void TestTq38SimLineE2E::silentAtOtherRate() {
    QFETCH(int, module);
    QFETCH(int, host);
    SimProcess sim;
    QVERIFY(sim.start({"--baud", QString::number(module)}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(host));
    QVERIFY(port.send(frame("00 03 00 3C 00 01")));
    const QString dropped = QString("DROP line rate %1, module at %2").arg(host).arg(module);
    // Waiting for the log first proves that the request arrived and was refused, so the silence
    // checked next is not just a slow answer.
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(dropped), 5000);
    QVERIFY(port.receive(1, 300).empty());

    // The same request at the module's rate is answered.
    QVERIFY(port.setRate(module));
    QCOMPARE(hex(port.transact("00 03 00 3C 00 01", 7)), rep("00 03 02 00 00"));
}

// Writes rate codes to register 3 and follows the module from 9600 to 115200 (code 11, 0x0B) and
// on to 43000 (code 8). The reply to the write still comes at the old rate, so the host changes
// its own rate after reading it.
void TestTq38SimLineE2E::baudSwitch() {
    SimProcess sim;
    QVERIFY(sim.start({}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    // Answered at the old rate ...
    QCOMPARE(hex(port.transact("00 06 00 03 00 0B", 8)), rep("00 06 00 03 00 0B"));
    // The switch happens after the answer has gone out; a request sent before this log line could
    // still meet the old rate.
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("module now at 115200"), 5000);
    // ... then only the new one.
    QVERIFY(port.send(frame("00 03 00 03 00 01")));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("DROP line rate 9600, module at 115200"), 5000);
    QVERIFY(port.receive(1, 300).empty());
    QVERIFY(port.setRate(115200));
    QCOMPARE(hex(port.transact("00 03 00 03 00 01", 7)), rep("00 03 02 00 0B"));
    // A numeric rate and back.
    QCOMPARE(hex(port.transact("00 06 00 03 00 08", 8)), rep("00 06 00 03 00 08"));
    QVERIFY(port.setRate(43000));
    QCOMPARE(hex(port.transact("00 03 00 03 00 01", 7)), rep("00 03 02 00 08"));
}

void TestTq38SimLineE2E::standardRateIsStandard_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<uint>("speed");
    QTest::newRow("9600") << 9600 << uint(B9600);
    QTest::newRow("115200") << 115200 << uint(B115200);
    // A numeric rate reads as the kernel's numeric-rate marker (BOTHER, the CBAUDEX bit alone).
    QTest::newRow("43000") << 43000 << uint(CBAUDEX);
}

// A standard rate is set with its B constant, so that programs reading the
// termios settings (Wine's serial driver) understand it; only others are numeric.
void TestTq38SimLineE2E::standardRateIsStandard() {
    // Opens the device directly instead of through Port with setRate, which would overwrite the
    // very settings to be read.
    QFETCH(int, rate);
    QFETCH(uint, speed);
    SimProcess sim;
    QVERIFY(sim.start({"--baud", QString::number(rate)}));
    const int fd = ::open(sim.device().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios t{};
    // The result is kept and the descriptor closed before the check, because a failing QVERIFY
    // returns from the function at once.
    const bool read = tcgetattr(fd, &t) == 0;
    ::close(fd);
    QVERIFY(read);
    QCOMPARE(uint(cfgetospeed(&t)), speed);
}

// The limit counts answers: with 1, the first request is served as usual and the second ends the
// process, with exit code 0.
void TestTq38SimLineE2E::hangUpAfter() {
    SimProcess sim;
    QVERIFY(sim.start({"--hang-up-after", "1"}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("00 03 00 3C 00 01", 7)), rep("00 03 02 00 00"));
    // The next request closes the line: the module ends, the client sees a hang-up.
    QVERIFY(port.send(frame("00 03 00 3C 00 01")));
    QVERIFY(sim.process().waitForFinished(10000));
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(sim.log().contains("hang-up: closing the line after 1 answers"));
    QVERIFY(port.receive(1, 200).empty());
}

void TestTq38SimLineE2E::stall() {
    SimProcess sim;
    QVERIFY(sim.start({"--stall"}));
    // Non-blocking mode makes a full line show as EAGAIN; a blocking write would hang the test
    // here.
    const int fd = ::open(sim.device().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    // Nothing is read: the line takes a bounded amount, then no more.
    const std::vector<std::uint8_t> block(4096, 0x55);
    // The 16 MiB cap ends the loop should the simulator read after all. The last write has then
    // succeeded, so the check for -1 fails instead of the test running forever.
    long total = 0;
    ssize_t n = 0;
    while ((n = ::write(fd, block.data(), block.size())) > 0 && total < (16L << 20)) total += n;
    // Saved at once, since close() may change errno.
    const int err = errno;
    ::close(fd);
    QCOMPARE(n, ssize_t(-1));
    QCOMPARE(err, EAGAIN);
    QVERIFY2(total < (1L << 20), qPrintable(QString::number(total)));
    QCOMPARE(sim.process().state(), QProcess::Running);
    QVERIFY(!sim.log().contains("RX"));
}

// An exception reply is 5 bytes: station, function code with the top bit set (03 becomes 83),
// exception code, CRC.
void TestTq38SimLineE2E::exceptionReply() {
    SimProcess sim;
    QVERIFY(sim.start({}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    // The three codes in turn: 02 for a register that does not exist, 03 for a relay value other
    // than 0 or 1, 01 for a function the module lacks.
    QCOMPARE(hex(port.transact("00 03 00 05 00 01", 5)), rep("00 83 02"));
    QCOMPARE(hex(port.transact("00 06 00 3c 00 02", 5)), rep("00 86 03"));
    QCOMPARE(hex(port.transact("00 04 00 00 00 01", 5)), rep("00 84 01"));
    // Another station and garbage get no answer; the module still answers afterwards.
    QVERIFY(port.send(frame("05 03 00 3C 00 01")));
    // Waiting here means the first frame has been dealt with before the garbage is sent, so the
    // two cannot run together into one.
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("DROP other station 5"), 5000);
    QVERIFY(port.send(ByteArray{0x11, 0x22, 0x33, 0x44, 0x55}));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("DROP bad CRC"), 5000);
    QVERIFY(port.receive(1, 200).empty());
    QCOMPARE(hex(port.transact("00 03 00 3C 00 01", 7)), rep("00 03 02 00 00"));
}

void TestTq38SimLineE2E::numberForms_data() {
    // Numbers are decimal, leading zeros and all, or hexadecimal after 0x.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QTest::newRow("inputs 0x5") << QStringList{"--inputs", "0x5"} << "00 03 00 00 00 01"
                                << "00 03 02 00 05";
    QTest::newRow("inputs 0X0f") << QStringList{"--inputs", "0X0f"} << "00 03 00 00 00 01"
                                 << "00 03 02 00 0F";
    // Read as octal, as C would, 010 would give 8 and the reply would end in 00 08.
    QTest::newRow("inputs 010 is ten") << QStringList{"--inputs", "010"} << "00 03 00 00 00 01"
                                       << "00 03 02 00 0A";
    QTest::newRow("address 0x10") << QStringList{"--address", "0x10"} << "10 03 00 00 00 01"
                                  << "10 03 02 00 00";
    // Asks the second station of the list, so a parser that took hex for the first entry alone
    // would fail.
    QTest::newRow("bus 0x2,0x3") << QStringList{"--bus", "0x2,0x3"} << "03 03 00 00 00 01"
                                 << "03 03 02 00 00";
    // This register normally reads without error, so the exception shows that both options were
    // understood.
    QTest::newRow("fail register 0x3C, code 0x2")
        << QStringList{"--fail-register", "0x3C", "--fail-code", "0x2"} << "00 03 00 3C 00 01"
        << "00 83 02";
}

void TestTq38SimLineE2E::numberForms() {
    QFETCH(QStringList, args);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    SimProcess sim;
    QVERIFY(sim.start(args));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    // The frame with its CRC also sets how many bytes to wait for: 7 for the register replies, 5
    // for the exception.
    const ByteArray want = frame(reply.toLatin1().constData());
    QCOMPARE(hex(port.transact(request.toLatin1().constData(), want.size())), hex(want));
}

// A new Port per round stands for a host program that closes and comes back; the module must
// outlive that and keep answering.
void TestTq38SimLineE2E::clientReopens() {
    SimProcess sim;
    QVERIFY(sim.start({"--quiet"}));
    for (int round = 0; round < 3; ++round) {
        Port port;
        QVERIFY(port.open(sim.device()));
        QVERIFY(port.setRate(9600));
        QCOMPARE(hex(port.transact("00 03 00 01 00 01", 7)), rep("00 03 02 00 01"));
    }
    QCOMPARE(sim.process().state(), QProcess::Running);
    QVERIFY(!sim.log().contains(" RX "));   // --quiet logs no frames
}

void TestTq38SimLineE2E::outputPaced() {
    // 15 bytes at 1200 bit/s, 10 bits each, need at least 125 ms on the line.
    SimProcess sim;
    // With no reply delay, a long total can't be blamed on a pause before the answer.
    QVERIFY(sim.start({"--baud", "1200", "--reply-delay", "0"}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(1200));
    QElapsedTimer t;
    t.start();
    QVERIFY(port.send(frame("00 03 00 00 00 05")));
    // May bring more than one byte, so the next call asks for 15 less what has come.
    const ByteArray first = port.receive(1, 5000);
    const qint64 firstMs = msSince(t);
    ByteArray all = first;
    const ByteArray rest = port.receive(15 - first.size(), 5000);
    all.insert(all.end(), rest.begin(), rest.end());
    const qint64 totalMs = msSince(t);
    QCOMPARE(all.size(), std::size_t(15));
    qInfo("1200 bit/s probe reply: first byte after %lld ms, 15 bytes after %lld ms", firstMs, totalMs);
    QVERIFY(totalMs >= 125);
    // The first read must be a part of the answer: a simulator that waited and then wrote 15 bytes
    // in one go would pass the time check but not this one.
    QVERIFY(first.size() < 15);
}

void TestTq38SimLineE2E::idleCpu() {
    SimProcess sim;
    QVERIFY(sim.start({}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    // One exchange first, so that the cost of starting up falls before the first reading.
    QCOMPARE(hex(port.transact("00 03 00 01 00 01", 7)), rep("00 03 02 00 01"));
    const qint64 pid = sim.process().processId();
    const double before = cpuSeconds(pid);
    QElapsedTimer t;
    t.start();
    QTest::qWait(1500);
    const double used = cpuSeconds(pid) - before;
    qInfo("tq38sim idle: %.3f s CPU in %.1f s", used, t.elapsed() / 1000.0);
    QVERIFY(before >= 0);
    // A loop that polled without sleeping would use close to 1.5 s of CPU in the 1.5 s wait.
    QVERIFY(used < 0.5);   // generous: idle means poll() sleeping
}

// Covers three modules on one line: addressing by station, the collision at station 0, and
// commands on stdin. The relay switched on at station 9 is checked again by the later read and by
// the status line.
void TestTq38SimLineE2E::bus() {
    SimProcess sim;
    QVERIFY(sim.start({"--bus", "1,5,9"}));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("3 modules at 9600 bit/s, station addresses 1,5,9"), 5000);
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    QCOMPARE(hex(port.transact("05 03 00 01 00 01", 7)), rep("05 03 02 00 05"));
    QCOMPARE(hex(port.transact("09 06 00 3C 00 01", 8)), rep("09 06 00 3C 00 01"));
    // Station 0: all three answer at once; what the line carries fails the CRC.
    QVERIFY(overlapping(port));
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("3 answers overlap on the line"), 5000);

    // stdin names the module by its station address.
    sim.command("in 5:2 1\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("in 5:2 = 1"), 5000);
    // Input 2 is bit 1, hence 00 02. Station 1, read next, still shows 0, so the command reached
    // one module.
    QCOMPARE(hex(port.transact("05 03 00 00 00 01", 7)), rep("05 03 02 00 02"));
    QCOMPARE(hex(port.transact("01 03 00 00 00 01", 7)), rep("01 03 02 00 00"));
    QCOMPARE(hex(port.transact("09 03 00 3C 00 01", 7)), rep("09 03 02 00 01"));
    // With several modules, an input number without a station is ambiguous and is refused.
    sim.command("in 2 1\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("error: name the module: in A:N V"), 5000);
    sim.command("relay 7:1 1\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("error: no module at station 7"), 5000);
    sim.command("in 5:9 1\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("error: unknown command \"in 5:9 1\""), 5000);
    sim.command("status\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("status: address 9, rate 9600 (code 5), inputs 0x0, relays 0x01"),
                             5000);
}

// The echo belongs to the adapter, not the module, so it is expected in all rows, even with
// unequal rates or with the module muted.
void TestTq38SimLineE2E::echo_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("host");
    QTest::addColumn<bool>("answers");
    QTest::newRow("echo, module at the host's rate") << QStringList{"--echo", "--baud", "19200"} << 19200 << true;
    QTest::newRow("echo, module at another rate") << QStringList{"--echo", "--baud", "19200"} << 9600 << false;
    QTest::newRow("echo, 300 bit/s host") << QStringList{"--echo"} << 300 << false;
    QTest::newRow("echo, no module") << QStringList{"--echo", "--mute"} << 9600 << false;
}

void TestTq38SimLineE2E::echo() {
    QFETCH(QStringList, args);
    QFETCH(int, host);
    QFETCH(bool, answers);
    SimProcess sim;
    QVERIFY(sim.start(args));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(host));
    const ByteArray request = frame("00 03 00 00 00 05");
    QVERIFY(port.send(request));
    // The echo first, whole; then the answer, or nothing.
    QCOMPARE(hex(port.receive(request.size(), 5000)), hex(request));
    // Expected silence has to sit out the whole timeout, so it gets 300 ms; an expected answer
    // ends the wait as it arrives and can have a generous limit.
    const ByteArray after = port.receive(15, answers ? 5000 : 300);
    if (answers) QCOMPARE(hex(after), rep("00 03 0A 00 00 00 01 00 00 00 06 00 00"));   // 19200: code 6
    else QVERIFY(after.empty());
}

void TestTq38SimLineE2E::faults_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expect");   // silent, broken
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("counted");   // the status line after three requests
    // A dropped answer still counts as an answer: three requests give 3 answers and 3 dropped.
    QTest::newRow("every answer dropped") << QStringList{"--drop", "100"} << "silent"
                                          << "FAULT answer dropped"
                                          << "3 answers, 3 dropped, 0 corrupted";
    QTest::newRow("every answer corrupted") << QStringList{"--corrupt", "100"} << "broken"
                                            << "FAULT answer corrupted in byte"
                                            << "3 answers, 0 dropped, 3 corrupted";
}

void TestTq38SimLineE2E::faults() {
    QFETCH(QStringList, args);
    QFETCH(QString, expect);
    QFETCH(QString, logged);
    QFETCH(QString, counted);
    SimProcess sim;
    QVERIFY(sim.start(args));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(9600));
    for (int i = 0; i < 3; ++i) {
        const ByteArray got = port.transact("00 03 00 01 00 01", 7, expect == "silent" ? 300 : 5000);
        if (expect == "silent") {
            QVERIFY(got.empty());
        } else {
            // Corruption keeps the length at 7 bytes and must spoil the CRC, so a host can detect
            // it.
            QCOMPARE(got.size(), std::size_t(7));
            QVERIFY(!FrameCodec::CheckCRC(got, 7));
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(logged), 5000);
    sim.command("status\n");
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains("status: pty line: " + counted), 5000);
}

// At 115200 bit/s the request and answer, 15 bytes of 10 bits, take about 1.3 ms, so nearly the
// whole wait measured comes from --late.
void TestTq38SimLineE2E::lateAnswers() {
    SimProcess sim;
    QVERIFY(sim.start({"--late", "300", "--baud", "115200"}));
    Port port;
    QVERIFY(port.open(sim.device()));
    QVERIFY(port.setRate(115200));
    QElapsedTimer t;
    t.start();
    QCOMPARE(hex(port.transact("00 03 00 01 00 01", 7)), rep("00 03 02 00 01"));
    qInfo("answer 300 ms late: in after %lld ms", t.elapsed());
    QVERIFY(t.elapsed() >= 300);
}

void TestTq38SimLineE2E::noiseSeeded() {
    // A line with no module: bytes come with nothing sent, the same ones for the same seed.
    const auto listen = [](const QStringList& seed) {
        SimProcess sim;
        if (!sim.start(QStringList{"--mute", "--noise", "--noise-gap", "10"} + seed)) return QString("no start");
        Port port;
        if (!port.open(sim.device()) || !port.setRate(9600)) return QString("no port");
        ByteArray got = port.receive(40, 10000);
        // Cut to 40 bytes, as a read may bring more and the two runs would then differ in length.
        got.resize(std::min<std::size_t>(got.size(), 40));
        return hex(got);
    };
    const QString a = listen({"--seed", "42"});
    // Two hex digits per byte and a space between bytes: 40 * 3 - 1 = 119. This also stops two
    // equal failure texts or two short reads from passing as equal noise.
    QCOMPARE(a.size(), 40 * 3 - 1);
    QCOMPARE(listen({"--seed", "42"}), a);
    QVERIFY(listen({"--seed", "43"}) != a);
}

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestTq38SimLineE2E)
#include "test_tq38sim_line_e2e.moc"
