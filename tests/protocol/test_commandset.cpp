// Command set: request texts, reply kinds, assembled setting commands, reply layouts.
#include "Bytes.h"
#include "CommandSet.h"
#include "FrameCodec.h"

#include <QtTest>

#include <set>
#include <stdexcept>

// Test data columns keep their values through Qt's metatype system, so ByteArray and the two enums
// used as column types are declared here, outside any namespace and ahead of the first addColumn
// that names them.
Q_DECLARE_METATYPE(ByteArray)
Q_DECLARE_METATYPE(CommandSet::Command)
Q_DECLARE_METATYPE(CommandSet::ReplyKind)

using namespace CommandSet;

// Qt Test calls each private slot as a test of its own. A slot named with _data at the end fills
// the rows for the slot of the same name, which then runs once per row. No state is kept between
// slots, so they may run in any order or singly. Expected texts are written out by hand, so a
// change in the command table shows up as a failed row.
class TestCommandSet : public QObject {
    Q_OBJECT
private slots:
    void replyKindValues();
    void commandTable_data();
    void commandTable();
    void tableIsComplete();
    void stationAndFunction();
    void twoDigitHex_data();
    void twoDigitHex();
    void setStationAddress_data();
    void setStationAddress();
    void setStationAddressNegative();
    void stationAddressOfText_data();
    void stationAddressOfText();
    void setDeviceBaud_data();
    void setDeviceBaud();
    void setDeviceBaudOutOfRange_data();
    void setDeviceBaudOutOfRange();
    void deviceBaudList();
    void replyByte4_data();
    void replyByte4();
    void replyStationAddress_data();
    void replyStationAddress();
    void replyInputBits_data();
    void replyInputBits();
};

// Pins the numbers behind the kinds, because code that converts a kind to int depends on them.
// Both ends of the input run (2 to 5) and of the relay run (11 to 16) are checked, so an
// enumerator inserted within or before either run fails here.
void TestCommandSet::replyKindValues() {
    QCOMPARE(int(Detecting), -1);
    QCOMPARE(int(LogOnly), 0);
    QCOMPARE(int(Input1), 2);
    QCOMPARE(int(Input4), 5);
    QCOMPARE(int(AllInputs), 6);
    QCOMPARE(int(StationAddress), 9);
    QCOMPARE(int(DeviceBaud), 10);
    QCOMPARE(int(Relay1), 11);
    QCOMPARE(int(Relay6), 16);
}

// Each row gives a command with its request text and kind. The CRC is spelled out for two rows
// only; the others leave it null and rely on the CRC check in commandTable().
void TestCommandSet::commandTable_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("text");
    QTest::addColumn<ReplyKind>("kind");
    QTest::addColumn<QString>("frame");
    struct Row {
        const char* name;
        Command c;
        const char* text;
        ReplyKind k;
        const char* crc;
    };
    // Letter case matters in these texts: the relay writes use lower case (3c) and the relay reads
    // upper case (3C), and they are compared exactly. Relays 1 to 6 use the consecutive registers
    // 3C to 41 for both writing and reading. The 3F that switches all relays on is binary 111111,
    // one set bit for each of the six.
    const Row rows[] = {
        {"relay 1 on", Command::Relay1On, "00 06 00 3c 00 01", LogOnly, "89 D7"},
        {"relay 1 off", Command::Relay1Off, "00 06 00 3c 00 00", LogOnly, nullptr},
        {"relay 2 on", Command::Relay2On, "00 06 00 3d 00 01", LogOnly, nullptr},
        {"relay 2 off", Command::Relay2Off, "00 06 00 3d 00 00", LogOnly, nullptr},
        {"relay 3 on", Command::Relay3On, "00 06 00 3e 00 01", LogOnly, nullptr},
        {"relay 3 off", Command::Relay3Off, "00 06 00 3e 00 00", LogOnly, nullptr},
        {"relay 4 on", Command::Relay4On, "00 06 00 3f 00 01", LogOnly, nullptr},
        {"relay 4 off", Command::Relay4Off, "00 06 00 3f 00 00", LogOnly, nullptr},
        {"relay 5 on", Command::Relay5On, "00 06 00 40 00 01", LogOnly, nullptr},
        {"relay 5 off", Command::Relay5Off, "00 06 00 40 00 00", LogOnly, nullptr},
        {"relay 6 on", Command::Relay6On, "00 06 00 41 00 01", LogOnly, nullptr},
        {"relay 6 off", Command::Relay6Off, "00 06 00 41 00 00", LogOnly, nullptr},
        {"all relays on", Command::AllRelaysOn, "00 06 00 02 00 3F", LogOnly, nullptr},
        {"all relays off", Command::AllRelaysOff, "00 06 00 02 00 00", LogOnly, nullptr},
        {"read relay 1", Command::ReadRelay1, "00 03 00 3C 00 01", Relay1, nullptr},
        {"read relay 2", Command::ReadRelay2, "00 03 00 3D 00 01", Relay2, nullptr},
        {"read relay 3", Command::ReadRelay3, "00 03 00 3E 00 01", Relay3, nullptr},
        {"read relay 4", Command::ReadRelay4, "00 03 00 3F 00 01", Relay4, nullptr},
        {"read relay 5", Command::ReadRelay5, "00 03 00 40 00 01", Relay5, nullptr},
        {"read relay 6", Command::ReadRelay6, "00 03 00 41 00 01", Relay6, nullptr},
        {"read input 1", Command::ReadInput1, "00 03 00 28 00 01", Input1, nullptr},
        {"read input 2", Command::ReadInput2, "00 03 00 29 00 01", Input2, nullptr},
        {"read input 3", Command::ReadInput3, "00 03 00 2A 00 01", Input3, nullptr},
        {"read input 4", Command::ReadInput4, "00 03 00 2B 00 01", Input4, nullptr},
        {"read all inputs", Command::ReadAllInputs, "00 03 00 00 00 01", AllInputs, nullptr},
        {"read station address", Command::ReadStationAddress, "00 03 00 01 00 01", StationAddress, nullptr},
        {"read device baud", Command::ReadDeviceBaud, "00 03 00 03 00 01", DeviceBaud, nullptr},
        {"probe", Command::Probe, "00 03 00 00 00 05", Detecting, "84 18"},
    };
    for (const Row& r : rows) {
        QString frame;
        // The frame is in upper case because it is compared with GetHEXString's output; the probe
        // row gives "00 03 00 00 00 05 84 18". Without a CRC the frame stays empty, which makes
        // the test skip that comparison.
        if (r.crc) frame = QString::fromLatin1(r.text).toUpper() + " " + r.crc;
        QTest::newRow(r.name) << r.c << QString::fromLatin1(r.text) << r.k << frame;
    }
}

void TestCommandSet::commandTable() {
    QFETCH(Command, command);
    QFETCH(QString, text);
    QFETCH(ReplyKind, kind);
    QFETCH(QString, frame);
    // The entry's own command is compared as well, so a lookup that lands on a neighbouring row
    // fails even where the text or the kind would match.
    const CommandEntry& e = Entry(command);
    QCOMPARE(e.command, command);
    QCOMPARE(QString::fromLatin1(e.requestText), text);   // exact, case included
    QCOMPARE(e.replyKind, kind);

    const ByteArray f = FrameCodec::GetFrameForHexString(e.requestText);
    // Six bytes come from the text and two more are the CRC. The size is tested first because a
    // failed QCOMPARE leaves the function, so the indexing below stays within the frame.
    QCOMPARE(f.size(), std::size_t(8));
    QCOMPARE(int(f[0]), 0x00);   // every request goes to station 0
    QVERIFY(f[1] == 0x03 || f[1] == 0x06);
    QCOMPARE(int(f[1]), kind == LogOnly ? 0x06 : 0x03);
    QVERIFY(FrameCodec::CheckCRC(f, 8));
    // Seventeen characters are six two-digit bytes and the five spaces between them, which cuts
    // off the CRC.
    QCOMPARE(QString::fromStdString(FrameCodec::GetHEXString(f)).left(17), text.toUpper());
    if (!frame.isEmpty()) QCOMPARE(QString::fromStdString(FrameCodec::GetHEXString(f)), frame);
}

// The set drops duplicates, so equal sizes mean that no command is listed twice. The second
// comparison needs Probe to be the last enumerator and the values to run from 0 without gaps; a
// command added after Probe upsets the count.
void TestCommandSet::tableIsComplete() {
    std::set<int> seen;
    for (const auto& e : Commands()) seen.insert(static_cast<int>(e.command));
    QCOMPARE(seen.size(), Commands().size());
    QCOMPARE(int(seen.size()), int(Command::Probe) + 1);
}

void TestCommandSet::stationAndFunction() {
    // Every request goes to kStation; the reads (every kind but LogOnly) use kFunctionRead.
    for (const auto& e : Commands()) {
        const ByteArray f = FrameCodec::GetFrameForHexString(e.requestText);
        QCOMPARE(int(f[0]), int(kStation));
        // Comparing two truth values tests both directions: a read marked LogOnly fails, and so
        // does a write marked with a kind that expects a value.
        QCOMPARE(f[1] == kFunctionRead, e.replyKind != LogOnly);
    }
}

// Only the low eight bits are printed, in upper case and padded to two digits. For example 300 is
// 0x12C and gives "2C", and -1 has all its low bits set and gives "FF".
void TestCommandSet::twoDigitHex_data() {
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "00";
    QTest::newRow("5") << qint64(5) << "05";
    QTest::newRow("11") << qint64(11) << "0B";
    QTest::newRow("255") << qint64(255) << "FF";
    QTest::newRow("256") << qint64(256) << "00";
    QTest::newRow("300 keeps last two digits") << qint64(300) << "2C";
    QTest::newRow("0x1170") << qint64(0x1170) << "70";
    QTest::newRow("-1") << qint64(-1) << "FF";
}

void TestCommandSet::twoDigitHex() {
    QFETCH(qint64, n);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(TwoDigitHex(n)), text);
}

// The address fills the last two bytes, high byte first: 300 is 0x012C and gives "01 2C". Larger
// values lose everything above 16 bits, so 70000, which is 0x11170, gives "11 70".
void TestCommandSet::setStationAddress_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00 06 00 01 00 00";
    QTest::newRow("1") << 1 << "00 06 00 01 00 01";
    QTest::newRow("255") << 255 << "00 06 00 01 00 FF";
    QTest::newRow("256") << 256 << "00 06 00 01 01 00";
    QTest::newRow("300") << 300 << "00 06 00 01 01 2C";
    QTest::newRow("65535") << 65535 << "00 06 00 01 FF FF";
    QTest::newRow("65536 -> low 16 bits") << 65536 << "00 06 00 01 00 00";
    QTest::newRow("70000 -> low 16 bits") << 70000 << "00 06 00 01 11 70";
    QTest::newRow("int32 max") << 2147483647 << "00 06 00 01 FF FF";
}

void TestCommandSet::setStationAddress() {
    QFETCH(int, address);
    QFETCH(QString, text);
    const std::string t = SetStationAddressText(address);
    QCOMPARE(QString::fromStdString(t), text);
    const ByteArray f = FrameCodec::GetFrameForHexString(t);
    QCOMPARE(f.size(), std::size_t(8));
    // Reads the address back out of the finished frame, so the text and the codec are tested
    // together. For 300 this is 1 * 256 + 44.
    QCOMPARE(f[4] * 256 + f[5], address & 0xFFFF);
}

void TestCommandSet::setStationAddressNegative() {
    // Negative addresses are refused, not cut to 16 bits: the low bits of -1 would otherwise read
    // as station 65535.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SetStationAddressText(-1));
    // The smallest int is written as a subtraction because 2147483648 does not fit a 32-bit int,
    // so negating that literal would not give an int.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SetStationAddressText(-2147483647 - 1));
}

// What is sent is the position in the baud list, not the rate: 57600 stands at position 10 and
// goes out as 0A. The rates in the row names are only for the reader.
void TestCommandSet::setDeviceBaud_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 (300)") << 0 << "00 06 00 03 00 00";
    QTest::newRow("5 (9600)") << 5 << "00 06 00 03 00 05";
    QTest::newRow("10 (57600)") << 10 << "00 06 00 03 00 0A";
    QTest::newRow("11 (115200)") << 11 << "00 06 00 03 00 0B";
}

void TestCommandSet::setDeviceBaud() {
    QFETCH(int, index);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(SetDeviceBaudText(index)), text);
}

// Valid positions are 0 to 11, so -1 and 12 are the nearest values outside. The row with 300 also
// shows that a rate passed in place of its position is refused; the lowest rate is already far
// above 11.
void TestCommandSet::setDeviceBaudOutOfRange_data() {
    QTest::addColumn<int>("index");
    QTest::newRow("-1 (no selection)") << -1;
    QTest::newRow("12") << 12;
    QTest::newRow("300") << 300;
}

void TestCommandSet::setDeviceBaudOutOfRange() {
    QFETCH(int, index);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SetDeviceBaudText(index));
}

void TestCommandSet::deviceBaudList() {
    const char* expected[] = {"300",   "600",   "1200",  "2400",  "4800",  "9600",
                              "19200", "38400", "43000", "56000", "57600", "115200"};
    const auto& list = DeviceBaudList();
    // Must come before the loop, which indexes the twelve expected texts by the list's size.
    QCOMPARE(list.size(), std::size_t(12));
    for (std::size_t i = 0; i < list.size(); ++i)
        QCOMPARE(QString::fromLatin1(list[i]), QString::fromLatin1(expected[i]));
    QCOMPARE(QString::fromLatin1(list[0x0B]), QString("115200"));
    // The texts and the rates are one table: text i is rate i.
    for (std::size_t i = 0; i < list.size(); ++i) QCOMPARE(std::string(list[i]), std::to_string(kDeviceRates[i]));
}

// A read reply holds station, function, byte count, the value's high byte, its low byte and the
// CRC. Length alone decides whether there is a result: five bytes are enough, even without a CRC,
// and four are not.
void TestCommandSet::replyByte4_data() {
    QTest::addColumn<ByteArray>("reply");
    QTest::addColumn<bool>("has");
    QTest::addColumn<int>("value");
    QTest::newRow("relay on") << bytes({0, 3, 2, 0, 1, 0x44, 0x44}) << true << 1;
    QTest::newRow("relay off") << bytes({0, 3, 2, 0, 0, 0x85, 0x84}) << true << 0;
    QTest::newRow("baud 0x0B") << bytes({0, 3, 2, 0, 0x0B, 0, 0}) << true << 11;
    QTest::newRow("byte 3 ignored") << bytes({0, 3, 2, 0x7F, 0x01, 0, 0}) << true << 1;
    QTest::newRow("5 bytes") << bytes({0, 3, 2, 0, 9}) << true << 9;
    QTest::newRow("4 bytes") << bytes({0, 3, 2, 0}) << false << 0;
    QTest::newRow("2 bytes") << bytes({0, 3}) << false << 0;
    QTest::newRow("empty") << ByteArray{} << false << 0;
}

void TestCommandSet::replyByte4() {
    QFETCH(ByteArray, reply);
    QFETCH(bool, has);
    QFETCH(int, value);
    const auto v = ReplyByte4(reply);
    QCOMPARE(v.has_value(), has);
    // The optional may be read only when it holds a value; in the other rows the value column is
    // just a filler.
    if (has) QCOMPARE(int(*v), value);
}

// Unlike ReplyByte4, this takes bytes 3 and 4 together, high byte first: 0x01 and 0x2C make 300.
// The 65535 row shows that the result is unsigned.
void TestCommandSet::replyStationAddress_data() {
    QTest::addColumn<ByteArray>("reply");
    QTest::addColumn<bool>("has");
    QTest::addColumn<int>("value");
    QTest::newRow("300") << bytes({0, 3, 2, 0x01, 0x2C, 0, 0}) << true << 300;
    QTest::newRow("1") << bytes({0, 3, 2, 0x00, 0x01, 0, 0}) << true << 1;
    QTest::newRow("65535") << bytes({0, 3, 2, 0xFF, 0xFF, 0, 0}) << true << 65535;
    QTest::newRow("4 bytes") << bytes({0, 3, 2, 1}) << false << 0;
    QTest::newRow("empty") << ByteArray{} << false << 0;
}

void TestCommandSet::replyStationAddress() {
    QFETCH(ByteArray, reply);
    QFETCH(bool, has);
    QFETCH(int, value);
    const auto v = ReplyStationAddress(reply);
    QCOMPARE(v.has_value(), has);
    if (has) QCOMPARE(int(*v), value);
}

void TestCommandSet::replyInputBits_data() {
    QTest::addColumn<ByteArray>("reply");
    QTest::addColumn<int>("mask");   // expected bits of inputs 1..4, -1: nothing
    QTest::newRow("0x05: inputs 1 and 3") << bytes({0, 3, 2, 0, 0x05, 0, 0}) << 0x05;
    QTest::newRow("0xF5: bits 4-7 ignored") << bytes({0, 3, 2, 0, 0xF5, 0, 0}) << 0x05;
    QTest::newRow("0x0F all") << bytes({0, 3, 2, 0, 0x0F, 0, 0}) << 0x0F;
    // Byte 3 is FF here so that a reader of the wrong byte would report all four inputs as on.
    QTest::newRow("0x00 none") << bytes({0, 3, 2, 0xFF, 0x00, 0, 0}) << 0x00;
    QTest::newRow("too short") << bytes({0, 3, 2, 0}) << -1;
}

void TestCommandSet::replyInputBits() {
    QFETCH(ByteArray, reply);
    QFETCH(int, mask);
    for (int n = 1; n <= 4; ++n) {
        const auto bit = ReplyInputBit(reply, n);
        QCOMPARE(bit.has_value(), mask >= 0);
        // Input n is bit n - 1. With mask 0x05 the inputs 1 to 4 give on, off, on, off. A mask of
        // -1 is left out because there is no bit to read.
        if (mask >= 0) QCOMPARE(*bit, ((mask >> (n - 1)) & 1) != 0);
    }
    // Input numbers start at 1 and end at 4; the numbers on either side give nothing, whatever the
    // reply holds.
    QVERIFY(!ReplyInputBit(reply, 0).has_value());
    QVERIFY(!ReplyInputBit(reply, 5).has_value());
}

// Accepted are ASCII digits only, with a value up to 65535. Leading zeros do not count against the
// length, so a long text can still mean 300, while six digits without them are refused.
void TestCommandSet::stationAddressOfText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("address");   // -1: refused
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("65535") << "65535" << 65535;
    QTest::newRow("65536") << "65536" << -1;
    QTest::newRow("leading zeros") << "0000000000300" << 300;
    QTest::newRow("zeros only") << "000" << 0;
    QTest::newRow("six digits") << "100000" << -1;
    // Too large even for 64 bits, so the text must be refused without relying on a conversion that
    // could overflow.
    QTest::newRow("huge") << "99999999999999999999" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("sign") << "+5" << -1;
    QTest::newRow("minus") << "-1" << -1;
    QTest::newRow("hex") << "0x10" << -1;
    QTest::newRow("inner space") << "1 2" << -1;
    QTest::newRow("space") << " 7" << -1;   // the window trims before it asks
    QTest::newRow("fraction") << "1.5" << -1;
    // These three UTF-8 bytes are one character that Unicode classes as a digit, but none of them
    // is an ASCII digit.
    QTest::newRow("full-width digit") << QString::fromUtf8("\xef\xbc\x91") << -1;
}

void TestCommandSet::stationAddressOfText() {
    QFETCH(QString, text);
    QFETCH(int, address);
    const std::optional<std::uint16_t> got = StationAddressOfText(text.toStdString());
    // Refusal becomes -1, which no 16-bit unsigned address can equal. The condition asks whether
    // there is a value, not whether it is nonzero, so address 0 stays apart from a refusal.
    QCOMPARE(got ? int(*got) : -1, address);
}

// These tests need no event loop, so main is made without an application object.
QTEST_APPLESS_MAIN(TestCommandSet)
#include "test_commandset.moc"
