// Modbus TCP framing: the MBAP header, taking frames from a byte stream, the
// checks that make a frame the answer to a request, and the RTU form.
#include "Bytes.h"
#include "Mbap.h"

#include <QtTest>

// Follows Modbus TCP frames through their whole path: building one from transaction, unit and PDU,
// cutting it out of a byte stream, then deciding whether it answers the request that was sent.
// Taking and matching are separate steps, so a well-formed frame with the wrong ids is still taken
// and only then refused. The last test converts RTU frames to unit and PDU and back. Tables hold
// frames as hex text, which keeps the expected bytes readable.
Q_DECLARE_METATYPE(ByteArray)
Q_DECLARE_METATYPE(Mbap::Take)

class TestMbap : public QObject {
    Q_OBJECT
private slots:
    void encode_data();
    void encode();
    void takeFrame_data();
    void takeFrame();
    void takesFramesOneAfterAnother();
    void mismatch_data();
    void mismatch();
    void rtu_data();
    void rtu();
};

// The header is seven bytes with the high byte first in each 16-bit field: transaction, protocol
// id 0, length, then the unit. The length counts the unit byte plus the PDU, so the five-byte PDU
// of the first row gives 00 06.
void TestMbap::encode_data() {
    QTest::addColumn<int>("transaction");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("pdu");
    QTest::addColumn<QString>("bytes");
    QTest::newRow("read one register") << 1 << 5 << "03 00 3C 00 01"
                                       << "00 01 00 00 00 06 05 03 00 3C 00 01";
    // 0xABCD has its top bit set and two different bytes, so both a sign error and a swapped order
    // would show.
    QTest::newRow("high transaction id") << 0xABCD << 0 << "06 00 02 00 3F"
                                         << "AB CD 00 00 00 06 00 06 00 02 00 3F";
    QTest::newRow("exception answer") << 7 << 247 << "83 0B"
                                      << "00 07 00 00 00 03 F7 83 0B";
}

void TestMbap::encode() {
    QFETCH(int, transaction);
    QFETCH(int, unit);
    QFETCH(QString, pdu);
    QFETCH(QString, bytes);
    QCOMPARE(
        hexOf(Mbap::Encode(static_cast<std::uint16_t>(transaction), static_cast<std::uint8_t>(unit), bytesOf(pdu))),
        bytes);
}

void TestMbap::takeFrame_data() {
    QTest::addColumn<QString>("stream");
    QTest::addColumn<Mbap::Take>("result");
    QTest::addColumn<int>("used");
    QTest::addColumn<QString>("pdu");
    QTest::newRow("whole") << "00 01 00 00 00 05 05 03 02 00 01" << Mbap::Take::Frame << 11 << "03 02 00 01";
    // Six bytes precede the part that the length counts, so length 3 makes a frame of 9 bytes. The
    // last two, 00 02, belong to the next frame and must stay in the stream.
    QTest::newRow("more behind it") << "00 01 00 00 00 03 05 83 0B 00 02" << Mbap::Take::Frame << 9 << "83 0B";
    QTest::newRow("header only") << "00 01 00 00 00 05 05" << Mbap::Take::NeedMore << 0 << "";
    // The length field occupies the fifth and sixth bytes. With only five bytes present it cannot
    // be read yet, so the answer is to wait, not to report an error.
    QTest::newRow("five bytes") << "00 01 00 00 00" << Mbap::Take::NeedMore << 0 << "";
    QTest::newRow("nothing") << "" << Mbap::Take::NeedMore << 0 << "";
    QTest::newRow("length 1: no PDU") << "00 01 00 00 00 01 05" << Mbap::Take::BadLength << 0 << "";
    // Six bytes are enough to see that the length is impossible, so the error is reported without
    // waiting for the unit byte.
    QTest::newRow("length 0") << "00 01 00 00 00 00" << Mbap::Take::BadLength << 0 << "";
    // The accepted range ends at 254, which is one unit byte plus the 253 bytes a Modbus PDU may
    // have. Length 255 is an error at once, while the next row with FE merely waits for more.
    QTest::newRow("length 255") << "00 01 00 00 00 FF 05" << Mbap::Take::BadLength << 0 << "";
    QTest::newRow("length 254") << "00 01 00 00 00 FE 05" << Mbap::Take::NeedMore << 0 << "";
}

void TestMbap::takeFrame() {
    QFETCH(QString, stream);
    QFETCH(Mbap::Take, result);
    QFETCH(int, used);
    QFETCH(QString, pdu);
    Mbap::Frame f;
    std::size_t n = 0;
    QCOMPARE(Mbap::TakeFrame(bytesOf(stream), f, n), result);
    // The outputs are compared only when a frame was taken. Those rows all use transaction 1 and
    // unit 5, so these two values need no columns.
    if (result != Mbap::Take::Frame) return;
    QCOMPARE(int(n), used);
    QCOMPARE(hexOf(f.pdu), pdu);
    QCOMPARE(int(f.unit), 5);
    QCOMPARE(int(f.transaction), 1);
}

void TestMbap::takesFramesOneAfterAnother() {
    ByteArray stream = Mbap::Encode(1, 5, bytesOf("03 02 00 01"));
    const ByteArray second = Mbap::Encode(2, 9, bytesOf("06 00 3C 00 01"));
    stream.insert(stream.end(), second.begin(), second.end());
    Mbap::Frame f;
    std::size_t used = 0;
    QCOMPARE(Mbap::TakeFrame(stream, f, used), Mbap::Take::Frame);
    // TakeFrame only reports how many bytes the frame used and leaves removing them to the caller.
    // The first frame takes 11 of the 23 bytes, so the second begins at the front after the erase.
    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(used));
    QCOMPARE(Mbap::TakeFrame(stream, f, used), Mbap::Take::Frame);
    QCOMPARE(int(f.transaction), 2);
    QCOMPARE(int(f.unit), 9);
    // The second frame is 12 bytes long and is all that remains, so nothing is left over or
    // counted twice.
    QCOMPARE(used, stream.size());
}

void TestMbap::mismatch_data() {
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("why");   // "" when it is the answer
    // Sent: transaction 0x0102 to unit 5.
    QTest::newRow("the answer") << "01 02 00 00 00 05 05 03 02 00 01"
                                << "";
    QTest::newRow("exception is an answer") << "01 02 00 00 00 03 05 83 0B"
                                            << "";
    // 0x0101 is 257 and the request carried 258. This is how an answer that arrives after its
    // request was given up is told from the current one.
    QTest::newRow("late answer") << "01 01 00 00 00 05 05 03 02 00 01"
                                 << "transaction 257, not 258";
    QTest::newRow("protocol id") << "01 02 00 01 00 05 05 03 02 00 01"
                                 << "protocol id 1, not 0";
    QTest::newRow("unit id") << "01 02 00 00 00 05 07 03 02 00 01"
                             << "unit id 7, asked 5";
}

void TestMbap::mismatch() {
    QFETCH(QString, frame);
    QFETCH(QString, why);
    Mbap::Frame f;
    std::size_t used = 0;
    // The rows with a wrong protocol id or unit must also be taken as frames, since only Mismatch
    // looks at these values.
    QCOMPARE(Mbap::TakeFrame(bytesOf(frame), f, used), Mbap::Take::Frame);
    const QString got = QString::fromStdString(Mbap::Mismatch(f, 0x0102, 5));
    if (why.isEmpty()) QCOMPARE(got, QString());
    else QVERIFY2(got.startsWith(why), qPrintable(got));
    // A length field that does not count the bytes behind it (a frame built by hand).
    f.length = static_cast<std::uint16_t>(f.length + 1);
    // The frame was cut by its own length, so a disagreement can only be made by hand: 5 becomes 6
    // while the PDU still has four bytes. Only matching rows are tested, because in the others a
    // different reason is already present.
    if (why.isEmpty()) QVERIFY(QString::fromStdString(Mbap::Mismatch(f, 0x0102, 5)).startsWith("length "));
}

void TestMbap::rtu_data() {
    QTest::addColumn<QString>("rtu");   // without its CRC
    QTest::addColumn<bool>("valid");
    QTest::newRow("request") << "05 03 00 3C 00 01" << true;
    QTest::newRow("exception") << "00 83 0B" << true;
    // The CRC added in the test is correct here, so the refusal comes from the missing PDU alone.
    QTest::newRow("no PDU") << "05" << false;
}

void TestMbap::rtu() {
    QFETCH(QString, rtu);
    QFETCH(bool, valid);
    const ByteArray frame = FrameCodec::GetFrameForHexString(rtu.toStdString());
    std::uint8_t unit = 0;
    ByteArray pdu;
    QCOMPARE(Mbap::FromRtu(frame, unit, pdu), valid);
    if (!valid) return;
    // Going back must restore the identical frame, which shows that the unit byte and the CRC were
    // both removed from the PDU and put back.
    QCOMPARE(Mbap::ToRtu(unit, pdu), frame);
    ByteArray broken = frame;
    // Changing the lowest bit of the last byte damages only the CRC, leaving unit and PDU as they
    // were.
    broken.back() ^= 0x01;
    QVERIFY(!Mbap::FromRtu(broken, unit, pdu));
}

QTEST_GUILESS_MAIN(TestMbap)
#include "test_mbap.moc"
