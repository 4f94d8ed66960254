// Frame codec: CRC-16/MODBUS, CRC check, HexText in both directions.
#include "Bytes.h"
#include "FrameCodec.h"

#include <QtTest>

#include <cstring>

// Pins down the serial frame layer from the bytes up: CRC over a counted prefix, the check of a
// finished frame, and conversion between bytes and hex text. Each table slot fills rows that the
// slot of the same name without _data fetches and compares. Later tests combine the earlier steps,
// so text becomes bytes, gains a CRC, is checked and is printed again. The metatype declarations
// let byte arrays and std::string travel through the QtTest tables. No state is shared between
// tests, so their order does not matter.
Q_DECLARE_METATYPE(ByteArray)
Q_DECLARE_METATYPE(std::string)

using namespace FrameCodec;

// QtTest finds its tests through the meta-object, so a new test must be declared under private
// slots to run. It calls a slot ending in _data once to build the table, then runs the matching
// slot once for each row.
class TestFrameCodec : public QObject {
    Q_OBJECT
private slots:
    void crcCheckValue();
    void crcOfFrames_data();
    void crcOfFrames();
    void crcCoversOnlyNums();
    void crcNothingCovered_data();
    void crcNothingCovered();
    void crcNeverReadsPastArray();
    void checkCrc_data();
    void checkCrc();
    void checkCrcEveryFlippedBitFails();
    void hexString_data();
    void hexString();
    void byteArrForHexString_data();
    void byteArrForHexString();
    void byteArrOtherDelimiter_data();
    void byteArrOtherDelimiter();
    void malformedHexText_data();
    void malformedHexText();
    void frameForHexString_data();
    void frameForHexString();
    void frameRoundTrip();
    void randomText();
};

// The nine ASCII digits are the customary check input for CRC algorithms. For CRC-16/MODBUS the
// result is 0x4B37, so the low byte is 0x37 and the high byte 0x4B.
void TestFrameCodec::crcCheckValue() {
    const char* digits = "123456789";
    ByteArray data(digits, digits + std::strlen(digits));
    std::uint8_t lo = 0, hi = 0;
    GetCRC(data, 9, lo, hi);
    QCOMPARE(int(lo), 0x37);
    QCOMPARE(int(hi), 0x4B);
}

// Here lo is the byte that goes onto the wire first. The probe payload therefore ends up as a
// frame closing with 84 18, as the frame tests further down expect.
void TestFrameCodec::crcOfFrames_data() {
    QTest::addColumn<ByteArray>("payload");
    QTest::addColumn<int>("lo");
    QTest::addColumn<int>("hi");
    QTest::newRow("probe") << bytes({0x00, 0x03, 0x00, 0x00, 0x00, 0x05}) << 0x84 << 0x18;
    QTest::newRow("relay 1 on") << bytes({0x00, 0x06, 0x00, 0x3C, 0x00, 0x01}) << 0x89 << 0xD7;
    // This reply and the next differ only in the last payload bit, yet both CRC bytes change.
    // Equal bytes 44 44 cannot show a swapped order, but 85 84 can.
    QTest::newRow("read reply 1") << bytes({0x00, 0x03, 0x02, 0x00, 0x01}) << 0x44 << 0x44;
    QTest::newRow("read reply 0") << bytes({0x00, 0x03, 0x02, 0x00, 0x00}) << 0x85 << 0x84;
    QTest::newRow("one byte 0x01") << bytes({0x01}) << 0x7E << 0x80;
}

void TestFrameCodec::crcOfFrames() {
    QFETCH(ByteArray, payload);
    QFETCH(int, lo);
    QFETCH(int, hi);
    std::uint8_t l = 0, h = 0;
    // The count parameter is a signed 16-bit number, hence the cast. Every payload in the table is
    // far below its limit of 32767.
    GetCRC(payload, static_cast<std::int16_t>(payload.size()), l, h);
    QCOMPARE(int(l), lo);
    QCOMPARE(int(h), hi);
}

void TestFrameCodec::crcCoversOnlyNums() {
    // Bytes after the first Nums elements do not take part.
    ByteArray a = bytes({0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x12, 0x34});
    std::uint8_t l = 0, h = 0;
    // The array holds eight elements but only six are counted, so the result must equal that of
    // the bare probe payload, 84 18.
    GetCRC(a, 6, l, h);
    QCOMPARE(int(l), 0x84);
    QCOMPARE(int(h), 0x18);
}

void TestFrameCodec::crcNothingCovered_data() {
    QTest::addColumn<ByteArray>("data");
    QTest::addColumn<int>("nums");
    QTest::newRow("empty, 0") << ByteArray{} << 0;
    QTest::newRow("bytes, 0") << bytes({1, 2, 3}) << 0;
    QTest::newRow("bytes, -1") << bytes({1, 2, 3}) << -1;
    // -32768 is the lowest value a std::int16_t can hold, so the cast in the test keeps it. A
    // count that is negated or converted to unsigned would show up here.
    QTest::newRow("empty, -32768") << ByteArray{} << -32768;
}

void TestFrameCodec::crcNothingCovered() {
    QFETCH(ByteArray, data);
    QFETCH(int, nums);
    std::uint8_t l = 0, h = 0;
    GetCRC(data, static_cast<std::int16_t>(nums), l, h);
    // The CRC register starts at 0xFFFF and no byte changes it. Since l and h begin at 0, the test
    // also proves that both outputs are written even when nothing is covered.
    QCOMPARE(int(l), 0xFF);
    QCOMPARE(int(h), 0xFF);
}

void TestFrameCodec::crcNeverReadsPastArray() {
    // A count beyond the array covers the array only (no read past its end).
    ByteArray a = bytes({0x00, 0x03, 0x00, 0x00, 0x00, 0x05});
    std::uint8_t l = 0, h = 0;
    // A count of 100 over six bytes is cut to six, giving the probe CRC again.
    GetCRC(a, 100, l, h);
    QCOMPARE(int(l), 0x84);
    QCOMPARE(int(h), 0x18);
    // The check is stricter than the calculation: a count larger than the array is refused instead
    // of being cut to fit. The empty array with a count of 3 fails for the same reason.
    QVERIFY(!CheckCRC(a, 100));
    QVERIFY(!CheckCRC(ByteArray{}, 3));
}

void TestFrameCodec::checkCrc_data() {
    QTest::addColumn<ByteArray>("data");
    QTest::addColumn<int>("nums");
    QTest::addColumn<bool>("ok");
    // nums counts the whole frame, CRC included. With 7, the CRC runs over the first five bytes
    // and is compared with bytes six and seven.
    QTest::newRow("reply 1") << bytes({0x00, 0x03, 0x02, 0x00, 0x01, 0x44, 0x44}) << 7 << true;
    QTest::newRow("reply 0") << bytes({0x00, 0x03, 0x02, 0x00, 0x00, 0x85, 0x84}) << 7 << true;
    QTest::newRow("crc swapped") << bytes({0x00, 0x03, 0x02, 0x00, 0x00, 0x84, 0x85}) << 7 << false;
    QTest::newRow("probe request") << bytes({0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18}) << 8 << true;
    QTest::newRow("arbitrary bytes") << bytes({0x07, 0x55, 0x01, 0x02}) << 4 << false;
    QTest::newRow("nums 0") << bytes({0xFF, 0xFF}) << 0 << false;
    QTest::newRow("nums 1") << bytes({0xFF, 0xFF}) << 1 << false;
    // FF FF is exactly the CRC of an empty payload, so a plain comparison would accept it. A frame
    // needs at least one payload byte, which makes 3 the smallest count that can pass.
    QTest::newRow("nums 2 over empty-payload crc") << bytes({0xFF, 0xFF}) << 2 << false;
    QTest::newRow("nums -1") << bytes({0x00, 0x03, 0x02, 0x00, 0x01, 0x44, 0x44}) << -1 << false;
    QTest::newRow("nums 3, one byte + crc") << bytes({0x01, 0x7E, 0x80}) << 3 << true;
    // The trailing 99 lies outside the seven counted bytes and is ignored. In the next row the
    // count is 8, so the pair 44 99 is taken as the CRC and the check fails.
    QTest::newRow("nums shorter than array") << bytes({0x00, 0x03, 0x02, 0x00, 0x01, 0x44, 0x44, 0x99}) << 7 << true;
    QTest::newRow("nums covering trailing byte")
        << bytes({0x00, 0x03, 0x02, 0x00, 0x01, 0x44, 0x44, 0x99}) << 8 << false;
}

void TestFrameCodec::checkCrc() {
    QFETCH(ByteArray, data);
    QFETCH(int, nums);
    QFETCH(bool, ok);
    QCOMPARE(CheckCRC(data, static_cast<std::int16_t>(nums)), ok);
}

// A CRC detects any single-bit error, so all 64 variants of this eight-byte frame must fail,
// including those where the flipped bit is in the CRC itself.
void TestFrameCodec::checkCrcEveryFlippedBitFails() {
    const ByteArray good = bytes({0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18});
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            // A fresh copy for each bit keeps the errors from adding up. The message names the
            // byte and bit, since the loop has no table row to identify a failure.
            ByteArray bad = good;
            bad[i] ^= static_cast<std::uint8_t>(1u << bit);
            QVERIFY2(!CheckCRC(bad, 8), qPrintable(QString("byte %1 bit %2").arg(i).arg(bit)));
        }
    }
}

// The text form has two upper-case digits for each byte and one space between bytes, with none at
// either end.
void TestFrameCodec::hexString_data() {
    QTest::addColumn<ByteArray>("data");
    QTest::addColumn<std::string>("text");
    QTest::newRow("empty") << ByteArray{} << std::string();
    QTest::newRow("0x0A") << bytes({0x0A}) << std::string("0A");
    QTest::newRow("0x00") << bytes({0x00}) << std::string("00");
    QTest::newRow("0xFF") << bytes({0xFF}) << std::string("FF");
    QTest::newRow("probe frame") << bytes({0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18})
                                 << std::string("00 03 00 00 00 05 84 18");
    QTest::newRow("upper case") << bytes({0x00, 0x06, 0x00, 0x3C, 0x00, 0x01, 0x89, 0xD7})
                                << std::string("00 06 00 3C 00 01 89 D7");
    QTest::newRow("ab cd ef") << bytes({0xAB, 0xCD, 0xEF}) << std::string("AB CD EF");
}

void TestFrameCodec::hexString() {
    QFETCH(ByteArray, data);
    QFETCH(std::string, text);
    const HexText got = GetHEXString(data);
    QCOMPARE(QString::fromStdString(got), QString::fromStdString(text));
    // Two digits for each byte plus a space between neighbours make 3n - 1 characters, so 8 bytes
    // give 23. The empty array is left out because the unsigned subtraction would wrap around.
    if (!data.empty()) QCOMPARE(got.size(), 3 * data.size() - 1);
}

void TestFrameCodec::byteArrForHexString_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<ByteArray>("expected");
    QTest::newRow("plain") << std::string("00 06 00 3D 00 01") << bytes({0, 6, 0, 0x3D, 0, 1});
    QTest::newRow("lower case") << std::string("00 06 00 3d 00 01") << bytes({0, 6, 0, 0x3D, 0, 1});
    QTest::newRow("leading/trailing spaces") << std::string("   00 06 00 3d 00 01  ") << bytes({0, 6, 0, 0x3D, 0, 1});
    QTest::newRow("one digit") << std::string("5") << bytes({0x05});
    QTest::newRow("one-digit groups") << std::string("5 a F") << bytes({0x05, 0x0A, 0x0F});
    // A group is judged by its value and not by its number of digits, so 00FF is still one byte,
    // FF, and 0001 is 01.
    QTest::newRow("leading zeros") << std::string("00FF 0001") << bytes({0xFF, 0x01});
    QTest::newRow("ff") << std::string("ff") << bytes({0xFF});
    QTest::newRow("mixed case") << std::string("aB Cd") << bytes({0xAB, 0xCD});
}

void TestFrameCodec::byteArrForHexString() {
    QFETCH(std::string, text);
    QFETCH(ByteArray, expected);
    QCOMPARE(GetByteArrForHexString(text, " "), expected);
    // Leaving the delimiter out must give the same bytes as passing a single space.
    QCOMPARE(GetByteArrForHexString(text), expected);
}

void TestFrameCodec::byteArrOtherDelimiter_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("delimiter");
    QTest::addColumn<ByteArray>("expected");
    // The outer spaces are trimmed even though the delimiter is a comma. Spaces inside a group are
    // a different matter: "01, 02" split at "," is refused in the malformed table.
    QTest::newRow("comma") << std::string(" 01,02,0a ") << std::string(",") << bytes({1, 2, 0x0A});
    QTest::newRow("two-char") << std::string("01, 02, 03") << std::string(", ") << bytes({1, 2, 3});
    QTest::newRow("no delimiter in text") << std::string("7f") << std::string(",") << bytes({0x7F});
    // With an empty delimiter there is nothing to split at, so the whole text forms one group.
    QTest::newRow("empty delimiter: one group") << std::string("7f") << std::string() << bytes({0x7F});
}

void TestFrameCodec::byteArrOtherDelimiter() {
    QFETCH(std::string, text);
    QFETCH(std::string, delimiter);
    QFETCH(ByteArray, expected);
    QCOMPARE(GetByteArrForHexString(text, delimiter), expected);
}

void TestFrameCodec::malformedHexText_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("delimiter");
    // The delimiter is a single space, so two in a row enclose an empty group, and an empty group
    // is an error.
    QTest::newRow("two spaces") << std::string("00  06") << std::string(" ");
    QTest::newRow("empty") << std::string() << std::string(" ");
    QTest::newRow("all spaces") << std::string("    ") << std::string(" ");
    QTest::newRow("bad char g") << std::string("00 0g") << std::string(" ");
    QTest::newRow("0x prefix") << std::string("0x10") << std::string(" ");
    QTest::newRow("sign") << std::string("-1") << std::string(" ");
    QTest::newRow("plus") << std::string("+1") << std::string(" ");
    QTest::newRow("above FF") << std::string("100") << std::string(" ");
    // These 24 digits stand for 96 bits, more than a 64-bit integer holds. The range check must
    // therefore not depend on a conversion that can overflow.
    QTest::newRow("far above FF") << std::string("FFFFFFFFFFFFFFFFFFFFFFFF") << std::string(" ");
    QTest::newRow("tab is not trimmed") << std::string("\t00 01") << std::string(" ");
    QTest::newRow("trailing newline") << std::string("00 01\n") << std::string(" ");
    QTest::newRow("leading delimiter") << std::string(",01") << std::string(",");
    QTest::newRow("trailing delimiter") << std::string("01,") << std::string(",");
    QTest::newRow("double delimiter") << std::string("01,,02") << std::string(",");
    QTest::newRow("space inside comma group") << std::string("01, 02") << std::string(",");
    // The explicit length of 2 keeps the NUL inside the string. Without it the constructor would
    // stop there and yield "0", which is valid text.
    QTest::newRow("nul byte") << std::string("0\0", 2) << std::string(" ");
    QTest::newRow("non-ascii") << std::string("\xC3\xA4") << std::string(" ");
}

void TestFrameCodec::malformedHexText() {
    QFETCH(std::string, text);
    QFETCH(std::string, delimiter);
    QVERIFY_THROWS_EXCEPTION(HexTextError, GetByteArrForHexString(text, delimiter));
    // GetFrameForHexString is called without a delimiter and splits at spaces, so only the rows
    // with a space delimiter apply to it. Text such as "01,02" belongs to the other function
    // alone.
    if (delimiter == " ") QVERIFY_THROWS_EXCEPTION(HexTextError, GetFrameForHexString(text));
}

void TestFrameCodec::frameForHexString_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<ByteArray>("frame");
    QTest::addColumn<std::string>("hex");
    QTest::newRow("probe") << std::string("00 03 00 00 00 05")
                           << bytes({0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18})
                           << std::string("00 03 00 00 00 05 84 18");
    QTest::newRow("relay 1 on, lower case")
        << std::string("00 06 00 3c 00 01") << bytes({0x00, 0x06, 0x00, 0x3C, 0x00, 0x01, 0x89, 0xD7})
        << std::string("00 06 00 3C 00 01 89 D7");
    QTest::newRow("spaces around") << std::string(" 00 03 00 00 00 05 ")
                                   << bytes({0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18})
                                   << std::string("00 03 00 00 00 05 84 18");
    // The shortest possible frame has one payload byte and two CRC bytes.
    QTest::newRow("one byte") << std::string("01") << bytes({0x01, 0x7E, 0x80}) << std::string("01 7E 80");
}

void TestFrameCodec::frameForHexString() {
    QFETCH(std::string, text);
    QFETCH(ByteArray, frame);
    QFETCH(std::string, hex);
    const ByteArray got = GetFrameForHexString(text);
    QCOMPARE(got, frame);
    // Printing the frame gives upper case and no outer spaces, whatever the input looked like, so
    // the hex column can differ from the text column by more than the CRC.
    QCOMPARE(QString::fromStdString(GetHEXString(got)), QString::fromStdString(hex));
    QVERIFY(CheckCRC(got, static_cast<std::int16_t>(got.size())));
}

void TestFrameCodec::frameRoundTrip() {
    // Every byte value survives text -> bytes -> text, and frames check.
    ByteArray all;
    // The loop variable is an int because a std::uint8_t would wrap from 255 to 0 and never reach
    // 256.
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
    const HexText text = GetHEXString(all);
    QCOMPARE(GetByteArrForHexString(text, " "), all);
    const ByteArray frame = GetFrameForHexString(text);
    // The CRC adds two bytes to the 256, and 258 still fits the signed 16-bit count used in the
    // next check.
    QCOMPARE(frame.size(), all.size() + 2);
    QVERIFY(CheckCRC(frame, static_cast<std::int16_t>(frame.size())));
}

void TestFrameCodec::randomText() {
    // Arbitrary texts (fixed seed) either parse or fail with HexTextError, never otherwise;
    // what parses prints back as its groups did.
    const char alphabet[] = "0123456789abcdefABCDEFg \t,x";
    // Beyond the 22 hex digits, the alphabet holds the delimiter and four characters that must be
    // refused, so valid and invalid texts both turn up.
    std::uint32_t seed = 4711;
    auto next = [&seed] {
        // The generator relies on unsigned 32-bit wraparound. Only the upper 16 bits are handed
        // out, because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    int parsed = 0;
    for (int i = 0; i < 50000; ++i) {
        std::string text(next() % 16, ' ');
        // Subtracting 1 leaves out the terminating NUL of the array, so the index runs from 0 to
        // 26.
        for (char& c : text) c = alphabet[next() % (sizeof alphabet - 1)];
        try {
            const ByteArray b = GetByteArrForHexString(text, " ");
            ++parsed;
            QVERIFY(!b.empty());
            // Bytes are compared rather than text, since "5 a" comes back as "05 0A". An exception
            // of another type is not caught here and would make the test fail.
            QCOMPARE(GetByteArrForHexString(GetHEXString(b), " "), b);
        } catch (const HexTextError&) {
        }
    }
    qInfo("%d of 50000 random texts parsed", parsed);
    // Without this, a parser that refuses everything would pass the loop with no comparison made.
    QVERIFY(parsed > 0);
}

// The codec needs no event loop, so this main creates no application object. The .moc include
// after it is required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestFrameCodec)
#include "test_framecodec.moc"
