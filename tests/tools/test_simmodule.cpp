// The simulated module's request handling: registers, stations, exceptions.
#include "FrameCodec.h"
#include "SimModule.h"

#include <QtTest>

// Drives a simulated module with request frames built from hex text and checks the bytes it
// answers, the state it keeps and the reason it gives for staying silent. Tables of rows feed the
// read, write, exception and drop tests, where a new module per row keeps one row's writes out of
// the next. The address, rate and random tests instead keep one module across several requests,
// since the state carried over is part of what they check. Frames pass through FrameCodec both
// ways, so the tables hold payloads without CRC.
Q_DECLARE_METATYPE(ByteArray)

using FrameCodec::GetFrameForHexString;
using FrameCodec::GetHEXString;

namespace {
// Replies are compared as hex text because QCOMPARE can print two differing QStrings, while it has
// no readable form for a ByteArray.
QString hex(const ByteArray& b) { return QString::fromStdString(GetHEXString(b)); }
// The frame of a request text, with its CRC.
ByteArray req(const char* text) { return GetFrameForHexString(text); }
// The expected reply: payload text plus CRC, as HexText.
QString rep(const char* payload) { return hex(GetFrameForHexString(payload)); }
}   // namespace

class TestSimModule : public QObject {
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
    void writes_data();
    void writes();
    void exceptions_data();
    void exceptions();
    void dropped_data();
    void dropped();
    void ownAddressAfterChange();
    void baudWrite();
    void setInputRelayRanges();
    void startsWithRequest_data();
    void startsWithRequest();
    void rates();
    void allReplyCrcsValid();
    void randomFrames();
};

// Module: address 1, inputs 0b0101, relays 0b100101, baud code 5 (9600).
static SimModule standardModule() { return SimModule(1, 0x05, 0x25, 5); }

// Rows rest on the state from standardModule(): inputs 0x05 means inputs 1 and 3 are on, relays
// 0x25 means relays 1, 3 and 6. Registers 0x00 to 0x04 hold whole values, 0x28 to 0x2B one input
// each, and 0x3C to 0x41 one relay each. Changing that module means recomputing these replies.
void TestSimModule::reads_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");   // payload of the expected reply
    QTest::newRow("inputs mask") << "00 03 00 00 00 01"
                                 << "00 03 02 00 05";
    QTest::newRow("station address") << "00 03 00 01 00 01"
                                     << "00 03 02 00 01";
    QTest::newRow("relay mask") << "00 03 00 02 00 01"
                                << "00 03 02 00 25";
    QTest::newRow("baud code") << "00 03 00 03 00 01"
                               << "00 03 02 00 05";
    QTest::newRow("register 4 reads 0") << "00 03 00 04 00 01"
                                        << "00 03 02 00 00";
    // The byte count 0x0A covers five registers of two bytes, high byte first. With station,
    // function, count and two CRC bytes the reply is 3 + 10 + 2 = 15 bytes.
    QTest::newRow("probe: 5 registers, 15 bytes") << "00 03 00 00 00 05"
                                                  << "00 03 0A 00 05 00 01 00 25 00 05 00 00";
    QTest::newRow("input 1") << "00 03 00 28 00 01"
                             << "00 03 02 00 01";
    QTest::newRow("input 2") << "00 03 00 29 00 01"
                             << "00 03 02 00 00";
    QTest::newRow("input 3") << "00 03 00 2A 00 01"
                             << "00 03 02 00 01";
    QTest::newRow("input 4") << "00 03 00 2B 00 01"
                             << "00 03 02 00 00";
    QTest::newRow("inputs 1-4 at once") << "00 03 00 28 00 04"
                                        << "00 03 08 00 01 00 00 00 01 00 00";
    QTest::newRow("relay 1") << "00 03 00 3C 00 01"
                             << "00 03 02 00 01";
    QTest::newRow("relay 2") << "00 03 00 3D 00 01"
                             << "00 03 02 00 00";
    QTest::newRow("relay 3") << "00 03 00 3E 00 01"
                             << "00 03 02 00 01";
    QTest::newRow("relay 6") << "00 03 00 41 00 01"
                             << "00 03 02 00 01";
    // A request to the module's own address is answered with that address, not with 0, so the
    // reply's first byte follows the request's.
    QTest::newRow("own station 1") << "01 03 00 3C 00 01"
                                   << "01 03 02 00 01";
}

void TestSimModule::reads() {
    QFETCH(QString, request);
    QFETCH(QString, reply);
    SimModule m = standardModule();
    const ByteArray r = m.handle(req(request.toLatin1().constData()));
    QCOMPARE(hex(r), rep(reply.toLatin1().constData()));
    if (request == "00 03 00 00 00 05") QCOMPARE(r.size(), std::size_t(15));
}

// Each row starts again from relays 0x25 and address 1, so the expected mask is that value with
// one change: 0x25 without bit 0 is 0x24, with bit 1 it is 0x27, and without bit 5 it is 0x05.
// Mask writes to register 2 replace all six relays at once.
void TestSimModule::writes_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("relays");    // relay mask afterwards
    QTest::addColumn<int>("address");   // station address afterwards
    QTest::newRow("relay 1 off") << "00 06 00 3c 00 00" << 0x24 << 1;
    QTest::newRow("relay 2 on") << "00 06 00 3d 00 01" << 0x27 << 1;
    QTest::newRow("relay 6 off") << "00 06 00 41 00 00" << 0x05 << 1;
    QTest::newRow("all on") << "00 06 00 02 00 3F" << 0x3F << 1;
    QTest::newRow("all off") << "00 06 00 02 00 00" << 0x00 << 1;
    QTest::newRow("relay mask") << "00 06 00 02 00 12" << 0x12 << 1;
    // The value is 16 bits, high byte first: 0x012C is 300, more than a frame's single station
    // byte can carry. The relays must stay as they were.
    QTest::newRow("station address 300") << "00 06 00 01 01 2C" << 0x25 << 300;
    QTest::newRow("own station writes") << "01 06 00 3c 00 00" << 0x24 << 1;
}

// The read-back goes to station 0, which answers whatever the address is, so it also works for the
// row that has just moved the module to 300.
void TestSimModule::writes() {
    QFETCH(QString, request);
    QFETCH(int, relays);
    QFETCH(int, address);
    SimModule m = standardModule();
    const ByteArray frame = req(request.toLatin1().constData());
    QCOMPARE(hex(m.handle(frame)), hex(frame));   // echo of all eight bytes
    QCOMPARE(int(m.relays()), relays);
    QCOMPARE(int(m.address()), address);
    // The write shows in the read-back registers.
    QCOMPARE(hex(m.handle(req("00 03 00 02 00 01"))),
             rep(QString::asprintf("00 03 02 00 %02X", relays).toLatin1().constData()));
}

// An exception reply is the station, the function with bit 0x80 set, and a code: function 0x10
// comes back as 0x90. The rows show 01 for a function other than 03 and 06, 02 for a register that
// can't be read or written, and 03 for a bad count, value or length.
void TestSimModule::exceptions_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QTest::newRow("01 function 04") << "00 04 00 00 00 01"
                                    << "00 84 01";
    QTest::newRow("01 function 10") << "00 10 00 3C 00 01"
                                    << "00 90 01";
    QTest::newRow("01 own station") << "01 01 00 00 00 01"
                                    << "01 81 01";
    QTest::newRow("02 read unheld 0x0005") << "00 03 00 05 00 01"
                                           << "00 83 02";
    // Six registers from 0x0000 end at 0x0005, one past the last held. A single unheld register
    // refuses the whole read; no shortened answer is given.
    QTest::newRow("02 range past 0x0004") << "00 03 00 00 00 06"
                                          << "00 83 02";
    QTest::newRow("02 range past input 4") << "00 03 00 2B 00 02"
                                           << "00 83 02";
    QTest::newRow("02 range past relay 6") << "00 03 00 40 00 03"
                                           << "00 83 02";
    QTest::newRow("02 read 0xFFFF") << "00 03 FF FF 00 01"
                                    << "00 83 02";
    // Registers 0x0000, 0x0004 and 0x0028 can be read but not written, so a write gets the same
    // code 02 as one to a register that isn't there.
    QTest::newRow("02 write inputs mask") << "00 06 00 00 00 01"
                                          << "00 86 02";
    QTest::newRow("02 write register 4") << "00 06 00 04 00 00"
                                         << "00 86 02";
    QTest::newRow("02 write input 1") << "00 06 00 28 00 01"
                                      << "00 86 02";
    QTest::newRow("02 write unheld") << "00 06 01 00 00 01"
                                     << "00 86 02";
    QTest::newRow("03 count 0") << "00 03 00 00 00 00"
                                << "00 83 03";
    // 126 registers from 0 would also run past 0x0004, yet the answer is 03, not 02: the count is
    // judged before the range.
    QTest::newRow("03 count 126") << "00 03 00 00 00 7E"
                                  << "00 83 03";
    QTest::newRow("03 count 0xFFFF") << "00 03 00 00 FF FF"
                                     << "00 83 03";
    // 0x40 is bit 6, the first bit beyond the six relays; 0x3F is the highest mask accepted.
    QTest::newRow("03 all relays 0x40") << "00 06 00 02 00 40"
                                        << "00 86 03";
    QTest::newRow("03 relay value 2") << "00 06 00 3c 00 02"
                                      << "00 86 03";
    // The low byte alone would read as a valid "off", so this row makes sure the whole 16-bit
    // value is checked.
    QTest::newRow("03 relay value 0x0100") << "00 06 00 3c 01 00"
                                           << "00 86 03";
    QTest::newRow("03 baud code 12") << "00 06 00 03 00 0C"
                                     << "00 86 03";
    // Four bytes plus a valid CRC: the frame is intact but lacks its count, so it earns an
    // exception where a damaged frame would get silence.
    QTest::newRow("03 short 03 frame") << "00 03 00 00"
                                       << "00 83 03";
}

void TestSimModule::exceptions() {
    QFETCH(QString, request);
    QFETCH(QString, reply);
    SimModule m = standardModule();
    const ByteArray r = m.handle(req(request.toLatin1().constData()));
    QCOMPARE(hex(r), rep(reply.toLatin1().constData()));
    QCOMPARE(r.size(), std::size_t(5));
    // Nothing changed.
    QCOMPARE(int(m.relays()), 0x25);
    QCOMPARE(int(m.baudCode()), 5);
    QCOMPARE(int(m.address()), 1);
}

// These frames must get no answer at all, unlike those in exceptions_data(). The column holds raw
// bytes because most rows need frames that req() can't make: broken CRCs, an empty buffer, or too
// many bytes.
void TestSimModule::dropped_data() {
    QTest::addColumn<ByteArray>("frame");
    QTest::addColumn<QString>("reason");
    ByteArray badCrc = req("00 03 00 3C 00 01");
    badCrc[7] ^= 0x01;
    ByteArray swapped = req("00 03 00 3C 00 01");
    std::swap(swapped[6], swapped[7]);
    QTest::newRow("bad CRC") << badCrc << "bad CRC";
    QTest::newRow("CRC bytes swapped") << swapped << "bad CRC";
    QTest::newRow("other station 2") << req("02 03 00 3C 00 01") << "other station 2";
    QTest::newRow("other station 0xFF") << req("FF 06 00 3c 00 01") << "other station 255";
    QTest::newRow("empty") << ByteArray{} << "too short";
    QTest::newRow("3 bytes") << ByteArray{0x00, 0x03, 0x00} << "too short";
    // Five bytes are enough to be judged by their CRC, whereas the three-byte row is refused for
    // its length.
    QTest::newRow("garbage") << ByteArray{0x12, 0x34, 0x56, 0x78, 0x9A} << "bad CRC";
    QTest::newRow("too long") << ByteArray(300, 0x00) << "too long";
}

void TestSimModule::dropped() {
    QFETCH(ByteArray, frame);
    QFETCH(QString, reason);
    SimModule m = standardModule();
    QVERIFY(m.handle(frame).empty());
    QCOMPARE(QString::fromStdString(m.dropReason()), reason);
    QCOMPARE(int(m.relays()), 0x25);
}

// The order of requests matters, as each write changes which station the next one must use. The
// write to station 0 is echoed with station 0, and the new address counts from the following
// request.
void TestSimModule::ownAddressAfterChange() {
    SimModule m = standardModule();
    QVERIFY(!m.handle(req("07 06 00 01 00 07")).size());   // not yet station 7
    QCOMPARE(hex(m.handle(req("00 06 00 01 00 07"))), rep("00 06 00 01 00 07"));
    QCOMPARE(hex(m.handle(req("07 03 00 01 00 01"))), rep("07 03 02 00 07"));
    QVERIFY(m.handle(req("01 03 00 01 00 01")).empty());                        // the old address is gone
    QCOMPARE(hex(m.handle(req("00 03 00 01 00 01"))), rep("00 03 02 00 07"));   // station 0 always
    // An address above 255 is reached through station 0 only.
    QCOMPARE(hex(m.handle(req("00 06 00 01 01 2C"))), rep("00 06 00 01 01 2C"));
    QCOMPARE(hex(m.handle(req("00 03 00 01 00 01"))), rep("00 03 02 01 2C"));
    // 0x2C is the low byte of 300. Silence here shows that the address is compared in full, not
    // cut down to eight bits.
    QVERIFY(m.handle(req("2C 03 00 01 00 01")).empty());
}

// The register holds a code, not a rate: 0x0B is entry 11 of Rates(), 115200, and 8 is 43000.
// rate() follows as soon as handle() returns.
void TestSimModule::baudWrite() {
    SimModule m = standardModule();
    QCOMPARE(m.rate(), 9600);
    QCOMPARE(hex(m.handle(req("00 06 00 03 00 0B"))), rep("00 06 00 03 00 0B"));
    QCOMPARE(m.baudCode(), 11);
    QCOMPARE(m.rate(), 115200);
    QCOMPARE(hex(m.handle(req("00 03 00 03 00 01"))), rep("00 03 02 00 0B"));
    QCOMPARE(hex(m.handle(req("00 06 00 03 00 08"))), rep("00 06 00 03 00 08"));
    QCOMPARE(m.rate(), 43000);
}

// Inputs and relays are numbered from 1, so input 2 is mask 0x02 and relay 6 is 0x20. An input
// shows both in the mask register and in its own register. Numbers outside 1 to 4 and 1 to 6
// return false and leave the state alone, while a bad baud code makes the constructor throw.
void TestSimModule::setInputRelayRanges() {
    SimModule m(1, 0, 0, 5);
    QVERIFY(m.setInput(2, true));
    QCOMPARE(hex(m.handle(req("00 03 00 00 00 01"))), rep("00 03 02 00 02"));
    QCOMPARE(hex(m.handle(req("00 03 00 29 00 01"))), rep("00 03 02 00 01"));
    QVERIFY(m.setInput(2, false));
    QCOMPARE(int(m.inputs()), 0);
    QVERIFY(!m.setInput(0, true));
    QVERIFY(!m.setInput(5, true));
    QVERIFY(m.setRelay(6, true));
    QCOMPARE(int(m.relays()), 0x20);
    QVERIFY(!m.setRelay(7, true));
    QVERIFY(!m.setRelay(0, true));
    QCOMPARE(int(m.relays()), 0x20);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SimModule(1, 0, 0, 12));
}

// A buffer counts as complete when its first eight bytes are an 03 or 06 request with a valid CRC;
// bytes after them don't matter, as the 16-byte row shows. Function 04 gives false here although
// handle() answers it with exception 01.
void TestSimModule::startsWithRequest_data() {
    QTest::addColumn<ByteArray>("buf");
    QTest::addColumn<bool>("complete");
    ByteArray two = req("00 03 00 3C 00 01");
    const ByteArray second = req("00 06 00 3c 00 01");
    two.insert(two.end(), second.begin(), second.end());
    ByteArray bad = req("00 03 00 3C 00 01");
    bad[6] ^= 0xFF;
    ByteArray seven = req("00 03 00 3C 00 01");
    seven.pop_back();
    QTest::newRow("read") << req("00 03 00 3C 00 01") << true;
    QTest::newRow("write") << req("00 06 00 3c 00 01") << true;
    QTest::newRow("two requests") << two << true;
    QTest::newRow("bad CRC") << bad << false;
    QTest::newRow("7 bytes") << seven << false;
    QTest::newRow("function 04") << req("00 04 00 00 00 01") << false;
    QTest::newRow("empty") << ByteArray{} << false;
}

void TestSimModule::startsWithRequest() {
    QFETCH(ByteArray, buf);
    QFETCH(bool, complete);
    QCOMPARE(SimModule::startsWithRequest(buf), complete);
}

void TestSimModule::rates() {
    const int expected[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};
    for (int code = 0; code < 12; ++code) {
        QCOMPARE(SimModule::Rates()[std::size_t(code)], expected[code]);
        QCOMPARE(SimModule::codeForRate(expected[code]), code);
    }
    // A rate missing from the table gives -1, which callers must check before using the result as
    // a code or an index.
    QCOMPARE(SimModule::codeForRate(7200), -1);
    QCOMPARE(SimModule::codeForRate(0), -1);
}

void TestSimModule::allReplyCrcsValid() {
    // Every answer of every register read or written carries a valid CRC and the request's station.
    for (int station : {0, 1}) {
        for (int function : {3, 6}) {
            for (int reg = 0; reg < 0x50; ++reg) {
                // A new module for each request, because writes of 1 to registers 2 and 3 would
                // otherwise change the relays and baud code for later ones.
                SimModule m = standardModule();
                // The last two bytes are 1, which serves as a count of one register for function
                // 03 and as the value written for 06. Registers up to 0x4F include unheld ones, so
                // exception replies are covered too.
                ByteArray f{std::uint8_t(station), std::uint8_t(function), 0, std::uint8_t(reg), 0, 1};
                std::uint8_t lo, hi;
                FrameCodec::GetCRC(f, 6, lo, hi);
                f.push_back(lo);
                f.push_back(hi);
                const ByteArray r = m.handle(f);
                QVERIFY(r.size() >= 5);
                QVERIFY(FrameCodec::FrameCRCOk(r));
                QCOMPARE(int(r[0]), station);
            }
        }
    }
}

// One module takes all the frames, so an accepted write stays in force for those that follow. The
// fixed seed repeats the same sequence on every run, which lets a failure be reproduced.
void TestSimModule::randomFrames() {
    // Arbitrary frames (fixed seed): every reply is a valid frame for the request's station.
    std::uint32_t seed = 12345;
    // The unsigned 32-bit arithmetic wraps by definition, and only the upper 16 bits are used
    // because the low bits of such a generator repeat in short cycles.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    SimModule m = standardModule();
    int answered = 0;
    for (int i = 0; i < 100000; ++i) {
        ByteArray f(next() % 12);
        for (auto& b : f) b = static_cast<std::uint8_t>(next());
        if (f.size() >= 2) {
            f[0] = static_cast<std::uint8_t>(next() % 3);   // mostly stations 0, 1, 2
            if (next() % 2) f[1] = (next() % 2) ? 0x03 : 0x06;
        }
        // The CRC has to come after the station and function are set, since it covers them. It
        // fills the last two bytes, so a frame of 8 is summed over its first 6. About a quarter
        // keep random bytes there to exercise the drop path.
        if (f.size() >= 3 && next() % 4) {   // mostly with a valid CRC
            std::uint8_t lo, hi;
            FrameCodec::GetCRC(f, std::int16_t(f.size() - 2), lo, hi);
            f[f.size() - 2] = lo;
            f[f.size() - 1] = hi;
        }
        const ByteArray r = m.handle(f);
        // A reply and a drop reason exclude each other: silence must leave a reason, and an answer
        // must clear the one left by an earlier frame.
        if (r.empty()) {
            QVERIFY(!m.dropReason().empty());
            continue;
        }
        ++answered;
        QVERIFY(m.dropReason().empty());
        QVERIFY(FrameCodec::FrameCRCOk(r));
        QCOMPARE(r[0], f[0]);
        QVERIFY(r[0] == 0 || r[0] == m.address());
        QVERIFY(m.baudCode() >= 0 && m.baudCode() <= 11);
        QVERIFY(m.relays() <= 0x3F);
    }
    qInfo("%d of 100000 random frames answered", answered);
    // Without a floor on the answers the test could pass with every frame dropped, and the checks
    // on replies would never have run.
    QVERIFY(answered > 1000);
}

QTEST_APPLESS_MAIN(TestSimModule)
#include "test_simmodule.moc"
