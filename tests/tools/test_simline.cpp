// The simulated line on simulated time: framing, pacing, several modules on
// one line, the adapter's echo, noise and answer faults.
#include "FrameCodec.h"
#include "SimLine.h"
#include "SimModule.h"

#include <QtTest>

#include <memory>

using FrameCodec::GetFrameForHexString;
using FrameCodec::GetHEXString;

namespace {

// Simulated times are in nanoseconds; this is one millisecond, so 500 * kMs is half a second.
constexpr std::int64_t kMs = 1000000;

QString hex(const ByteArray& b) { return QString::fromStdString(GetHEXString(b)); }
// Turns a payload into a whole frame: the six bytes of "00 03 00 00 00 01" come out as eight, with
// the CRC at the end.
ByteArray req(const QString& text) { return GetFrameForHexString(text.toLatin1().constData()); }
bool crcOk(const ByteArray& b) { return b.size() >= 4 && FrameCodec::CheckCRC(b, static_cast<std::int16_t>(b.size())); }

// A line with its modules, driven on simulated time.
struct Bench {
    // Held by pointer so that each module keeps its address while the vector grows, as the line is
    // given plain pointers to them. Declared before line, so the modules outlive it.
    std::vector<std::unique_ptr<SimModule>> modules;
    std::unique_ptr<SimLine> line;
    QStringList logged;
    std::int64_t now = 0;

    // Makes one module for each address, in that order and all at the same rate; an empty list
    // gives a line with no module. The log callback keeps this, so a Bench must stay where it was
    // built.
    Bench(const std::vector<int>& addresses, SimLine::Options o = {}, int rate = 9600) {
        std::vector<SimModule*> on;
        for (int a : addresses) {
            modules.push_back(
                std::make_unique<SimModule>(static_cast<std::uint16_t>(a), 0, 0, SimModule::codeForRate(rate)));
            on.push_back(modules.back().get());
        }
        line = std::make_unique<SimLine>(
            on, o, [this](const std::string& t, bool) { logged << QString::fromStdString(t); }, addresses.size() > 1);
    }
    // Hands all the bytes over at the current instant. now does not move here: time passes only in
    // runUntil() or where a test sets now. The host's rate is separate from the modules', which
    // answer only at their own.
    void send(const ByteArray& bytes, int hostRate = 9600) { line->receive(bytes.data(), bytes.size(), now, hostRate); }
    // Runs the line from deadline to deadline until `until`; everything the host receives.
    ByteArray runUntil(std::int64_t until) {
        ByteArray got;
        // Takes what is due, then jumps straight to the next deadline. A negative deadline means
        // that nothing is pending, and one that falls right on until is still served.
        for (;;) {
            const ByteArray b = line->take(now);
            got.insert(got.end(), b.begin(), b.end());
            const std::int64_t d = line->nextDeadline();
            if (d < 0 || d > until) break;
            now = std::max(now, d);
        }
        now = until;
        const ByteArray b = line->take(now);
        got.insert(got.end(), b.begin(), b.end());
        return got;
    }
    // Sends a request and collects what comes back within the wait.
    ByteArray transact(const QString& request, int hostRate = 9600, std::int64_t waitNs = 500 * kMs) {
        // The wait counts from the sending, and both the reply delay and the answer's wire time
        // must fit in it: at 9600 bit/s a 7-byte answer needs 5 + 7.3 ms.
        send(req(request), hostRate);
        return runUntil(now + waitNs);
    }
};

}   // namespace

class TestSimLine : public QObject {
    Q_OBJECT
private slots:
    void pacedAtTheModuleRate_data();
    void pacedAtTheModuleRate();
    void framing_data();
    void framing();
    void bus_data();
    void bus();
    void combine_data();
    void combine();
    void echo_data();
    void echo();
    void faultShares_data();
    void faultShares();
    void faultsSeeded();
    void late_data();
    void late();
    void noise();
    void noiseKeepsOffAnswers();
    void floodStaysBounded();
    void garbageLogStaysSmall_data();
    void garbageLogStaysSmall();
    void hangUpAfter();
};

void TestSimLine::pacedAtTheModuleRate_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("300, delay 5") << 300 << 5;
    QTest::newRow("9600, delay 5") << 9600 << 5;
    QTest::newRow("115200, delay 0") << 115200 << 0;
}

// The answer to a read of five registers is 15 bytes: station, function, count, ten data bytes and
// two of CRC. take() is asked just before a byte's time and at it, so one nanosecond early must
// give nothing, and the time of byte 14 must give the 13 bytes piled up since the first.
void TestSimLine::pacedAtTheModuleRate() {
    QFETCH(int, rate);
    QFETCH(int, delayMs);
    SimLine::Options o;
    o.replyDelayMs = delayMs;
    Bench b({1}, o, rate);
    b.send(req("00 03 00 00 00 05"), rate);
    // Byte i (from 1) is handed over once its ten bits have passed after the delay.
    const auto byteIn = [&](std::size_t i) { return delayMs * kMs + SimLine::wireNs(i, rate); };
    // At 300 bit/s a byte takes 33.3 ms, so with the 5 ms delay the first one is due at 38.3 ms.
    QCOMPARE(b.line->nextDeadline(), byteIn(1));
    QVERIFY(b.line->take(byteIn(1) - 1).empty());
    QCOMPARE(b.line->take(byteIn(1)).size(), std::size_t(1));
    QCOMPARE(b.line->take(byteIn(14)).size(), std::size_t(13));
    QVERIFY(b.line->take(byteIn(15) - 1).empty());
    QCOMPARE(b.line->take(byteIn(15)).size(), std::size_t(1));
    QCOMPARE(b.line->nextDeadline(), std::int64_t(-1));
}

void TestSimLine::framing_data() {
    QTest::addColumn<QStringList>("pieces");   // hex pieces; "+N" waits N ms between them
    QTest::addColumn<QString>("reply");        // payloads of the expected replies, "|" between
    QTest::addColumn<QString>("dropLog");      // a log line expected, or ""
    const QString probe = hex(req("00 03 00 00 00 01"));
    const QString read41 = hex(req("00 03 00 41 00 01"));
    QTest::newRow("whole request") << QStringList{probe} << "00 03 02 00 00"
                                   << "";
    QTest::newRow("two requests in one piece") << QStringList{probe + " " + read41} << "00 03 02 00 00|00 03 02 00 00"
                                               << "";
    // Three and a half characters of ten bits take 3.6 ms at 9600 bit/s, so a gap of 2 ms keeps
    // the frame whole and one of 10 ms breaks it. left(11) is the first four bytes with their
    // spaces, and mid(12) skips the space between the halves.
    QTest::newRow("split, 2 ms apart (under 3.5 characters)")
        << QStringList{probe.left(11), "+2", probe.mid(12)} << "00 03 02 00 00"
        << "";
    QTest::newRow("split, 10 ms apart: two broken frames") << QStringList{probe.left(11), "+10", probe.mid(12)} << ""
                                                           << "DROP bad CRC";
    QTest::newRow("garbage ends by silence") << QStringList{"11 22 33 44 55"} << ""
                                             << "DROP bad CRC";
    QTest::newRow("300 bytes without a pause")
        << QStringList{QString("AA ").repeated(299) + "AA"} << ""
        << "DROP overrun: 300 bytes without a pause, more than 256: " + QString("AA ").repeated(16) + "...";
    // The good request glued to the 299 bytes is lost with them, 299 + 8 = 307 bytes; its repeat
    // after the pause is the one answered. The log line shows the first 16 bytes.
    QTest::newRow("overrun, then a request after a pause")
        << QStringList{QString("AA ").repeated(299) + probe, "+10", probe} << "00 03 02 00 00"
        << "DROP overrun: 307 bytes without a pause, more than 256: " + QString("AA ").repeated(16) + "...";
}

void TestSimLine::framing() {
    QFETCH(QStringList, pieces);
    QFETCH(QString, reply);
    QFETCH(QString, dropLog);
    Bench b({1});
    ByteArray got;
    for (const QString& p : pieces) {
        // A "+N" piece moves the clock, and what arrives meanwhile is kept. A hex piece goes out
        // as it stands, with no CRC added, and leaves the clock alone.
        if (p.startsWith('+')) {
            const ByteArray some = b.runUntil(b.now + p.mid(1).toInt() * kMs);
            got.insert(got.end(), some.begin(), some.end());
        } else {
            b.send(FrameCodec::GetByteArrForHexString(p.toStdString()));
        }
    }
    const ByteArray rest = b.runUntil(b.now + 1000 * kMs);
    got.insert(got.end(), rest.begin(), rest.end());
    QString expected;
    for (const QString& r : reply.split('|', Qt::SkipEmptyParts))
        expected += (expected.isEmpty() ? "" : " ") + hex(req(r));
    QCOMPARE(hex(got), expected);
    // contains() compares whole log lines, so dropLog must be the complete text.
    if (!dropLog.isEmpty()) QVERIFY2(b.logged.contains(dropLog), qPrintable(b.logged.join('\n')));
}

void TestSimLine::bus_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");   // payload of the one valid reply; "collision"; "" for silence
    QTest::newRow("station 5 alone") << "05 03 00 01 00 01"
                                     << "05 03 02 00 05";
    QTest::newRow("station 9 alone") << "09 03 00 01 00 01"
                                     << "09 03 02 00 09";
    QTest::newRow("station 9 writes") << "09 06 00 3C 00 01"
                                      << "09 06 00 3C 00 01";
    QTest::newRow("station 7: nobody") << "07 03 00 01 00 01"
                                       << "";
    QTest::newRow("station 0 address: all, overlapping") << "00 03 00 01 00 01"
                                                         << "collision";
    QTest::newRow("station 0 probe: all, overlapping") << "00 03 00 00 00 05"
                                                       << "collision";
    // The three answers carry the same bytes here. Sent at the same instant they would merge into
    // one valid answer, as the "identical" row of combine_data() shows, so this row needs the
    // modules to start at different moments.
    QTest::newRow("station 0, same relays everywhere") << "00 03 00 02 00 01"
                                                       << "collision";
    QTest::newRow("station 0 write") << "00 06 00 3C 00 01"
                                     << "collision";
}

void TestSimLine::bus() {
    QFETCH(QString, request);
    QFETCH(QString, reply);
    Bench b({1, 5, 9});
    const ByteArray got = b.transact(request);
    if (reply.isEmpty()) {
        QVERIFY(got.empty());
    } else if (reply == "collision") {
        // All three modules answer, yet that counts as one collision, and what the host hears must
        // fail the CRC.
        QVERIFY(!got.empty());
        QVERIFY2(!crcOk(got), qPrintable(hex(got)));
        QCOMPARE(b.line->counts().collisions, 1u);
        QCOMPARE(b.line->counts().answers, 3u);
    } else {
        QCOMPARE(hex(got), hex(req(reply)));
        QCOMPARE(b.line->counts().collisions, 0u);
    }
    // Every module keeps its own state: a write to station 9 leaves 1 and 5 alone.
    if (request.startsWith("09 06")) {
        QCOMPARE(int(b.modules[2]->relays()), 1);
        QCOMPARE(int(b.modules[0]->relays()) | int(b.modules[1]->relays()), 0);
        QCOMPARE(hex(b.transact("05 03 00 3C 00 01")), hex(req("05 03 02 00 00")));
    }
}

void TestSimLine::combine_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("offsetBits");   // b starts this many bit times after a
    QTest::addColumn<QString>("line");     // what the receiver decodes; "" = a then b unchanged
    QTest::newRow("alone") << "01 02 FF"
                           << "" << 0 << "01 02 FF";
    QTest::newRow("identical, same instant: indistinguishable") << "55 AA"
                                                                << "55 AA" << 0 << "55 AA";
    // A 0 bit from either sender pulls the line to 0, so the bytes are ANDed: F0 & 3C = 30 and 0F
    // & FF = 0F.
    QTest::newRow("same instant: 0 wins") << "F0 0F"
                                          << "3C FF" << 0 << "30 0F";
    // A byte is a start bit 0, eight data bits with the lowest first, and a stop bit 1. The start
    // bit of b at bit time 3 meets data bit 2 of a and clears it, so FF becomes FB. The other bits
    // of b are 1 and change nothing.
    QTest::newRow("b 3 bits later: its start bit falls into a's data") << "FF"
                                                                       << "FF" << 3 << "FB";
    // Together the two hold the line at 0 from bit time 0 to 23. The receiver takes ten bit times
    // for a byte even when the stop bit is missing: 00, 00, then a start bit at 20 and three more
    // 0 bits before the 1s, which makes F8.
    QTest::newRow("b 5 bits later") << "00 03"
                                    << "00 03" << 5 << "00 00 F8";
    QTest::newRow("b after a: apart") << "12 34"
                                      << "56" << 20 << "12 34 56";
    QTest::newRow("b 30 bits later: apart") << "12"
                                            << "56 78" << 30 << "12 56 78";
}

void TestSimLine::combine() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, offsetBits);
    QFETCH(QString, line);
    const int rate = 9600;
    const auto bytes = [](const QString& t) { return FrameCodec::GetByteArrForHexString(t.toStdString()); };
    // a starts at 1000 ms. b is shifted in bit times of 1000000000 / 9600 ns, so 3 bits are 312500
    // ns.
    std::vector<SimLine::Transmission> tx{{bytes(a), 1000 * kMs}};
    if (!b.isEmpty())
        tx.push_back({bytes(b), 1000 * kMs + static_cast<std::int64_t>(offsetBits) * 1000000000LL / rate});
    const auto out = SimLine::combine(tx, rate);
    ByteArray got;
    for (const auto& e : out) got.push_back(e.second);
    QCOMPARE(hex(got), hex(bytes(line)));
    // The first byte is in once its ten bits have passed.
    QCOMPARE(out.front().first, 1000 * kMs + 10 * 1000000000LL / rate);
}

void TestSimLine::echo_data() {
    QTest::addColumn<bool>("echo");
    QTest::addColumn<bool>("module");
    QTest::addColumn<int>("hostRate");
    QTest::addColumn<QString>("heard");   // what the host hears: R = its request, A = the answer
    QTest::newRow("plain module") << false << true << 9600 << "A";
    QTest::newRow("echo, module") << true << true << 9600 << "RA";
    // The echo does not depend on the module, so the host hears its own request at this rate too.
    // The module runs at 9600 and stays silent.
    QTest::newRow("echo, module at another rate") << true << true << 19200 << "R";
    QTest::newRow("echo, module at another rate (300)") << true << true << 300 << "R";
    QTest::newRow("echo, no module") << true << false << 9600 << "R";
    QTest::newRow("no echo, no module") << false << false << 9600 << "";
}

void TestSimLine::echo() {
    QFETCH(bool, echo);
    QFETCH(bool, module);
    QFETCH(int, hostRate);
    QFETCH(QString, heard);
    SimLine::Options o;
    o.echo = echo;
    Bench b(module ? std::vector<int>{1} : std::vector<int>{}, o);
    const ByteArray request = req("00 03 00 00 00 05");
    b.send(request, hostRate);
    // The echo is there at once, ahead of anything the module sends.
    const ByteArray first = b.line->take(b.now);
    QCOMPARE(hex(first), echo ? hex(request) : QString());
    const ByteArray rest = b.runUntil(b.now + 1000 * kMs);
    ByteArray all = first;
    all.insert(all.end(), rest.begin(), rest.end());
    QString expected;
    // Each letter of heard becomes its frame. The answer carries ten data bytes (0A), five
    // registers of two bytes; the second is the module's address, 1.
    for (QChar c : heard)
        expected += (expected.isEmpty() ? "" : " ") +
                    (c == 'R' ? hex(request) : hex(req("00 03 0A 00 00 00 01 00 00 00 05 00 00")));
    QCOMPARE(hex(all), expected);
}

void TestSimLine::faultShares_data() {
    QTest::addColumn<double>("drop");
    QTest::addColumn<double>("corrupt");
    QTest::newRow("none") << 0.0 << 0.0;
    QTest::newRow("all dropped") << 100.0 << 0.0;
    QTest::newRow("all corrupted") << 0.0 << 100.0;
    QTest::newRow("10 % and 10 %") << 10.0 << 10.0;
    QTest::newRow("1.5 % and 30 %") << 1.5 << 30.0;
}

void TestSimLine::faultShares() {
    QFETCH(double, drop);
    QFETCH(double, corrupt);
    SimLine::Options o;
    o.dropPct = drop;
    o.corruptPct = corrupt;
    o.replyDelayMs = 0;
    Bench b({1}, o, 115200);
    const QString good = hex(req("00 03 02 00 01"));
    const int n = 4000;
    // wrong counts answers that pass the CRC but differ from the expected bytes; the four counters
    // add up to n.
    int silent = 0, broken = 0, sound = 0, wrong = 0;
    for (int i = 0; i < n; ++i) {
        // At 115200 bit/s with no delay the 7 bytes take 0.6 ms, so 5 ms is enough and a silence
        // means a dropped answer.
        const ByteArray got = b.transact("00 03 00 01 00 01", 115200, 5 * kMs);
        if (got.empty()) ++silent;
        else if (!crcOk(got)) ++broken;
        else if (hex(got) == good) ++sound;
        else ++wrong;
    }
    qInfo("drop %.1f %%, corrupt %.1f %%: %d silent, %d broken, %d sound of %d", drop, corrupt, silent, broken, sound,
          n);
    // A corrupted answer never passes the CRC: nothing wrong is ever accepted.
    QCOMPARE(wrong, 0);
    QCOMPARE(unsigned(silent), b.line->counts().dropped);
    QCOMPARE(unsigned(broken), b.line->counts().corrupted);
    // Shares within six standard deviations of the binomial.
    const auto near = [n](int count, double pct) {
        // For 4000 requests at 10 % the mean is 400 and the deviation 19, so 287 to 513 pass. At 0
        // % and 100 % the deviation is 0, and the count must be 0 or 4000 to the last one.
        const double mean = n * pct / 100, sd = std::sqrt(n * pct / 100 * (1 - pct / 100));
        return std::abs(count - mean) <= 6 * sd;
    };
    QVERIFY(near(silent, drop));
    QVERIFY(near(broken, corrupt));
}

void TestSimLine::faultsSeeded() {
    // Each run builds a new line, so the faults start from the seed again. The "|" after each
    // answer keeps a dropped one visible in the trace as an empty place.
    const auto run = [](std::uint32_t seed) {
        SimLine::Options o;
        o.dropPct = 20;
        o.corruptPct = 20;
        o.seed = seed;
        Bench b({1}, o);
        QString trace;
        for (int i = 0; i < 200; ++i) trace += hex(b.transact("00 03 00 01 00 01", 9600, 50 * kMs)) + "|";
        return trace;
    };
    QCOMPARE(run(7), run(7));
    QVERIFY(run(7) != run(8));
}

void TestSimLine::late_data() {
    QTest::addColumn<double>("pct");
    QTest::addColumn<int>("lateMs");
    QTest::newRow("every answer 40 ms late") << 100.0 << 40;
    QTest::newRow("none late") << 0.0 << 40;
    QTest::newRow("a quarter 200 ms late") << 25.0 << 200;
}

void TestSimLine::late() {
    QFETCH(double, pct);
    QFETCH(int, lateMs);
    SimLine::Options o;
    o.latePct = pct;
    o.lateMs = lateMs;
    Bench b({1}, o);
    // The sum is 5 ms of default reply delay and 7.3 ms on the wire. The first window below ends
    // with the last byte of a punctual answer and the second lateMs after that, so an answer later
    // still would come out short.
    const std::int64_t onTime = 5 * kMs + SimLine::wireNs(7, 9600);   // the last byte of a 7-byte answer
    const int n = 400;
    int late = 0;
    for (int i = 0; i < n; ++i) {
        b.send(req("00 03 00 01 00 01"));
        const std::int64_t sent = b.now;
        const ByteArray inTime = b.runUntil(sent + onTime);
        const ByteArray after = b.runUntil(sent + onTime + lateMs * kMs);
        b.runUntil(b.now + 10 * kMs);
        if (inTime.size() == 7) {
            QVERIFY(after.empty());
        } else {
            // A late answer is whole and comes exactly lateMs after its time.
            QVERIFY(inTime.empty());
            QCOMPARE(hex(after), hex(req("00 03 02 00 01")));
            ++late;
        }
    }
    QCOMPARE(unsigned(late), b.line->counts().late);
    if (pct == 100.0) QCOMPARE(late, n);
    if (pct == 0.0) QCOMPARE(late, 0);
    const double mean = n * pct / 100, sd = std::sqrt(n * pct / 100 * (1 - pct / 100));
    QVERIFY(std::abs(late - mean) <= 6 * sd);
}

void TestSimLine::noise() {
    SimLine::Options o;
    o.noise = true;
    o.noiseGapMs = 500;
    o.seed = 3;
    // Listens to a line without modules for 600 simulated seconds, jumping from deadline to
    // deadline, and gives back all the bytes as hex. The failure texts are QStrings too, because
    // the returns of a lambda must agree in type.
    const auto listen = [&o](QList<std::int64_t>& times) {
        Bench b({}, o);
        ByteArray all;
        for (;;) {
            const std::int64_t d = b.line->nextDeadline();
            if (d < 0) return QString("no next burst");   // an idle noisy line always has one
            if (d > 600000 * kMs) break;
            b.now = std::max(b.now, d);
            const ByteArray got = b.line->take(b.now);
            if (!got.empty()) {
                times << b.now;
                if (got.size() > 8) return QString("a burst of more than 8 bytes");
                all.insert(all.end(), got.begin(), got.end());
            }
        }
        return hex(all);
    };
    QList<std::int64_t> times, again;
    const QString bytes = listen(times);
    QCOMPARE(listen(again), bytes);   // seeded: the same bursts at the same times
    QCOMPARE(again, times);
    // Ten minutes at a mean gap of 500 ms: about 1200 bursts, no gap over 1000 ms.
    std::int64_t longest = times.front();
    // longest starts as the time of the first burst, so the gap before it counts as well.
    for (int i = 1; i < times.size(); ++i) longest = std::max(longest, times[i] - times[i - 1]);
    qInfo("noise: %lld bursts in 600 s, longest gap %lld ms", static_cast<long long>(times.size()),
          static_cast<long long>(longest / kMs));
    QVERIFY(longest <= 1000 * kMs);
    // Gaps even on 0..1000 ms: the count's standard deviation is about 20; allow six.
    QVERIFY(std::abs(times.size() - 1200) <= 120);
}

void TestSimLine::noiseKeepsOffAnswers() {
    // Noise every few milliseconds: it falls only between exchanges, never into an answer.
    SimLine::Options o;
    o.noise = true;
    o.noiseGapMs = 2;
    Bench b({1}, o);
    const QString answer = hex(req("00 03 02 00 01"));
    for (int i = 0; i < 200; ++i) {
        // The noise runs right up to the request, so the test also shows that a burst does not
        // stick to the request and spoil it.
        b.runUntil(b.now + 20 * kMs);   // noise while idle
        // The wait ends with the answer's last byte, at 5 + 7.3 ms, so noise that follows the
        // answer is left for the next round.
        const ByteArray got = b.transact("00 03 00 01 00 01", 9600, 5 * kMs + SimLine::wireNs(7, 9600));
        QCOMPARE(hex(got), answer);
    }
    // The idle stretches come to 4 s in all; more than 200 bursts show that the noise was really
    // on.
    QVERIFY(b.line->counts().noiseBursts > 200);
}

void TestSimLine::floodStaysBounded() {
    // 3000 probes at once, 15 bytes each to answer: the modules take what
    // the line can still carry and drop the rest.
    Bench b({1});
    ByteArray flood;
    for (int i = 0; i < 3000; ++i) {
        const ByteArray r = req("00 03 00 00 00 05");
        flood.insert(flood.end(), r.begin(), r.end());
    }
    b.send(flood);
    QVERIFY(b.logged.contains("DROP busy: the line still carries earlier answers"));
    const unsigned answered = b.line->counts().answers;
    QVERIFY(answered < 3000);
    qInfo("flood: %u of 3000 probes answered", answered);
    // Every answer taken goes out whole.
    const ByteArray got = b.runUntil(b.now + 3600000 * kMs);
    QCOMPARE(got.size(), std::size_t(answered) * 15);
    QCOMPARE(b.line->nextDeadline(), std::int64_t(-1));
}

// Bytes that are no request, fast and without a pause (8 MiB in the reads of
// a host's driver): the log sums each MiB up in a line, and the burst when it
// ends, whatever the echo.
void TestSimLine::garbageLogStaysSmall_data() {
    QTest::addColumn<bool>("echo");
    QTest::newRow("no echo") << false;
    QTest::newRow("echo") << true;
}

void TestSimLine::garbageLogStaysSmall() {
    QFETCH(bool, echo);
    SimLine::Options o;
    o.echo = echo;
    Bench b({1}, o, 115200);
    ByteArray chunk(4096);
    // Steps of 7 run through all 256 byte values, and 4096 is a multiple of 256, so the pattern
    // goes on unbroken from chunk to chunk.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 7 + 0x41);
    constexpr std::uint64_t total = 8u << 20;
    for (std::uint64_t sent = 0; sent < total; sent += chunk.size()) {
        b.send(chunk, 115200);
        b.line->take(b.now);   // the echo leaves as it comes
        // The clock moves by the chunk's own wire time, 356 ms, so the next chunk follows without
        // a pause. A clearly longer step would end the burst and split the total checked below.
        b.now += SimLine::wireNs(chunk.size(), 115200);
    }
    // The silence of 100 ms ends the burst, and with that comes the log line that holds the full
    // total.
    b.runUntil(b.now + 100 * kMs);
    qsizetype chars = 0;
    for (const QString& l : b.logged) chars += l.size();
    qInfo("%llu bytes of garbage: %lld log lines, %lld characters", static_cast<unsigned long long>(total),
          static_cast<long long>(b.logged.size()), static_cast<long long>(chars));
    QVERIFY2(b.logged.size() <= 8 + 1 + 1, qPrintable(b.logged.mid(0, 12).join('\n')));
    QVERIFY(chars < 4096);
    QVERIFY2(b.logged.last().startsWith(QString("DROP overrun: %1 bytes without a pause, more than 256: ").arg(total)),
             qPrintable(b.logged.last()));
    QCOMPARE(b.line->counts().answers, 0u);
    // The line is framed again after the silence.
    const QString answer = hex(req("00 03 02 00 00"));
    QCOMPARE(hex(b.transact("00 03 00 3C 00 01", 115200)),
             echo ? hex(req("00 03 00 3C 00 01")) + " " + answer : answer);
}

void TestSimLine::hangUpAfter() {
    SimLine::Options o;
    o.hangUpAfter = 1;
    Bench b({1}, o);
    QCOMPARE(hex(b.transact("00 03 00 3C 00 01")), hex(req("00 03 02 00 00")));
    QVERIFY(!b.line->hungUp());
    // The next request hangs the line up: no answer, and nothing heard after it.
    QVERIFY(b.transact("00 03 00 3C 00 01").empty());
    QVERIFY(b.line->hungUp());
    QVERIFY(b.logged.contains("hang-up: closing the line after 1 answers"));
    // A request on the hung-up line changes nothing: the count stays at one answer.
    QVERIFY(b.transact("00 03 00 3C 00 01").empty());
    QCOMPARE(b.line->counts().answers, 1u);
}

QTEST_GUILESS_MAIN(TestSimLine)
#include "test_simline.moc"
