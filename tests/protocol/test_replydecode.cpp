// Reply decoding: the adapter's echo, the shape each reply kind expects,
// exception replies, and the search's test for the answer to the probe.
#include "Bytes.h"
#include "CommandSet.h"
#include "FrameCodec.h"
#include "ReplyDecode.h"

#include <QtTest>

using namespace CommandSet;
using ReplyDecode::Outcome;

// Runs received bytes through the reply decoder together with the request that was sent, and
// checks what is recognised. The path is the same throughout: a leading copy of the request is
// split off as echo, the rest must be long enough and pass its CRC, and only then do exception and
// shape decide the outcome. The helpers build frames from hex text and flatten a result into one
// string, so a row can state its expected values briefly. The probe test reuses the same frames
// for the stricter question of whether a module was found.
Q_DECLARE_METATYPE(ReplyDecode::Outcome)

namespace {

// "00 03 02 00 01" -> those bytes; a trailing "+crc" appends their CRC.
ByteArray bytes(const QString& text) {
    QString t = text;
    const bool crc = t.endsWith(QStringLiteral("+crc"));
    if (crc) t.chop(4);
    t = t.trimmed();
    // An empty text must be caught here, because the hex reader throws HexTextError when it has
    // nothing to parse.
    if (t.isEmpty()) return {};
    return crc ? FrameCodec::GetFrameForHexString(t.toStdString())
               : FrameCodec::GetByteArrForHexString(t.toStdString());
}

ByteArray request(Command c) { return requestFrame(c); }

// The left side is taken by value, so joining frames leaves both operands unchanged and rd1 +
// relayOn can be written in many rows. An eight-byte request plus a seven-byte reply gives 15
// bytes.
ByteArray operator+(ByteArray a, const ByteArray& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The values a result carries, as "RY1=255 IN2=0 addr=300 baud=11".
QString values(const ReplyDecode::Result& r) {
    QStringList out;
    // The array index starts at 0 while relays and inputs are numbered from 1, hence i + 1 in the
    // labels.
    for (std::size_t i = 0; i < r.inputFill.size(); ++i)
        if (r.inputFill[i]) out << QStringLiteral("IN%1=%2").arg(i + 1).arg(*r.inputFill[i]);
    for (std::size_t i = 0; i < r.relayFill.size(); ++i)
        if (r.relayFill[i]) out << QStringLiteral("RY%1=%2").arg(i + 1).arg(*r.relayFill[i]);
    if (r.stationAddress) out << QStringLiteral("addr=%1").arg(*r.stationAddress);
    if (r.deviceBaudCode) out << QStringLiteral("baud=%1").arg(*r.deviceBaudCode);
    return out.join(QLatin1Char(' '));
}

const ByteArray kProbe = request(Command::Probe);
// Byte count 0A announces ten data bytes, two for each of five registers. With three bytes in
// front and the CRC behind, the answer is 15 bytes long.
const ByteArray kAnswer = bytes(QStringLiteral("00 03 0A 00 05 00 01 00 00 00 05 00 00 +crc"));

}   // namespace

class TestReplyDecode : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void exceptionNames_data();
    void exceptionNames();
    void echoLength_data();
    void echoLength();
    void probeAnswer_data();
    void probeAnswer();
};

void TestReplyDecode::decode_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<ByteArray>("sent");
    QTest::addColumn<ByteArray>("reply");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("echo");   // bytes taken as the adapter's echo
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("note");

    const ByteArray rd1 = request(Command::ReadRelay1);
    const ByteArray on1 = request(Command::Relay1On);
    const ByteArray relayOn = bytes(QStringLiteral("00 03 02 00 01 44 44"));
    const ByteArray exc02 = bytes(QStringLiteral("00 83 02 91 31"));
    const QString name02 = u("异常应答: 功能码 03, 异常码 02 (非法数据地址)");
    // The values must be streamed in the order in which the columns were added. The note defaults
    // to empty, which suits the rows that report no exception.
    auto row = [](const char* name, int kind, const ByteArray& sent, const ByteArray& reply, Outcome o, int echo,
                  const char* vals, const QString& note = QString()) {
        QTest::newRow(name) << kind << sent << reply << o << echo << QString::fromLatin1(vals) << note;
    };

    // The shape of a one-register read: station 00, 03, byte count 02, seven bytes.
    row("relay 1 on", Relay1, rd1, relayOn, Outcome::Decoded, 0, "RY1=255");
    row("relay 6 off", Relay6, request(Command::ReadRelay6), bytes("00 03 02 00 00 +crc"), Outcome::Decoded, 0,
        "RY6=0");
    row("input 3 on", Input3, request(Command::ReadInput3), bytes("00 03 02 00 01 +crc"), Outcome::Decoded, 0,
        "IN3=255");
    // Each input has one bit, with input 1 lowest. 05 is binary 0101, so inputs 1 and 3 are on.
    // All four are reported, which lets inputs that are off be cleared as well.
    row("all inputs 05", AllInputs, request(Command::ReadAllInputs), bytes("00 03 02 00 05 +crc"), Outcome::Decoded, 0,
        "IN1=255 IN2=0 IN3=255 IN4=0");
    row("station address 300", StationAddress, request(Command::ReadStationAddress), bytes("00 03 02 01 2C +crc"),
        Outcome::Decoded, 0, "addr=300");
    row("device baud 0B", DeviceBaud, request(Command::ReadDeviceBaud), bytes("00 03 02 00 0B +crc"), Outcome::Decoded,
        0, "baud=11");
    row("device baud 0C: the window leaves the list", DeviceBaud, request(Command::ReadDeviceBaud),
        bytes("00 03 02 00 0C +crc"), Outcome::Decoded, 0, "baud=12");
    // From here the CRC is correct but one detail of the shape is wrong each time: station,
    // function, byte count or total length. Such frames are Unexpected, not Dropped, so they still
    // reach the log with no values taken from them.
    row("station byte 01", Relay1, rd1, bytes("01 03 02 00 01 +crc"), Outcome::Unexpected, 0, "");
    row("function 04", Relay1, rd1, bytes("00 04 02 00 01 +crc"), Outcome::Unexpected, 0, "");
    row("byte count 04", Relay1, rd1, bytes("00 03 04 00 01 00 01 +crc"), Outcome::Unexpected, 0, "");
    row("byte count 02, one byte more", Relay1, rd1, bytes("00 03 02 00 01 00 +crc"), Outcome::Unexpected, 0, "");
    row("four bytes", StationAddress, request(Command::ReadStationAddress), bytes("00 03 +crc"), Outcome::Unexpected, 0,
        "");
    // With nothing sent, the same bytes cannot count as an echo, so they are judged as a reply and
    // have the wrong shape.
    row("a read request, nothing sent", Relay1, ByteArray{}, rd1, Outcome::Unexpected, 0, "");
    row("the answer to a write", Relay1, rd1, on1, Outcome::Unexpected, 0, "");

    // Exception replies: named, nothing decoded.
    row("exception 02", Relay1, rd1, exc02, Outcome::Exception, 0, "", name02);
    row("exception 02 to all inputs", AllInputs, request(Command::ReadAllInputs), exc02, Outcome::Exception, 0, "",
        name02);
    row("exception 02 to the station address", StationAddress, request(Command::ReadStationAddress), exc02,
        Outcome::Exception, 0, "", name02);
    row("exception 04 to a write", LogOnly, on1, bytes("00 86 04 +crc"), Outcome::Exception, 0, "",
        u("异常应答: 功能码 06, 异常码 04 (从站设备故障)"));
    // Code 0B has no name here, so the note ends after the number and the brackets are left out.
    row("exception 0B, no name", Relay1, rd1, bytes("00 83 0B +crc"), Outcome::Exception, 0, "",
        u("异常应答: 功能码 03, 异常码 0B"));
    // The CRC is checked before the exception is considered, so a damaged exception reply is
    // dropped without a note.
    row("exception with a bad CRC", Relay1, rd1, bytes("00 83 02 91 32"), Outcome::Dropped, 0, "");

    // Writes: the expected answer is the request itself.
    row("write answered", LogOnly, on1, on1 + on1, Outcome::Decoded, 8, "");
    // A single copy may be the echo or the answer, and the bytes alone cannot tell which. It is
    // always taken as the echo, hence EchoOnly with length 8.
    row("write answered, no echo", LogOnly, on1, on1, Outcome::EchoOnly, 8, "");
    row("write answered by another frame", LogOnly, on1, request(Command::Relay1Off), Outcome::Unexpected, 0, "");
    row("nothing sent yet", LogOnly, ByteArray{}, relayOn, Outcome::Unexpected, 0, "");
    // 7 is not a kind that the decoder handles, so even a perfect reply yields no values.
    row("kind 7", 7, rd1, relayOn, Outcome::Unexpected, 0, "");

    // Behind an echoing adapter.
    row("echo + answer", Relay1, rd1, rd1 + relayOn, Outcome::Decoded, 8, "RY1=255");
    row("echo + all inputs", AllInputs, request(Command::ReadAllInputs),
        request(Command::ReadAllInputs) + bytes("00 03 02 00 0A +crc"), Outcome::Decoded, 8,
        "IN1=0 IN2=255 IN3=0 IN4=255");
    row("echo only", Relay1, rd1, rd1, Outcome::EchoOnly, 8, "");
    row("echo + exception", Relay1, rd1, rd1 + exc02, Outcome::Exception, 8, "", name02);
    row("echo + bad CRC", Relay1, rd1, rd1 + bytes("00 03 02 00 01 44 45"), Outcome::Dropped, 0, "");
    row("echo + one byte", Relay1, rd1, rd1 + bytes("00"), Outcome::Dropped, 0, "");
    // The second copy has a valid CRC but is not the answer to a read. For a write, the same
    // pattern is a success.
    row("echo twice", Relay1, rd1, rd1 + rd1, Outcome::Unexpected, 8, "");
    // The first eight bytes are not the request that was sent, so no echo is removed. All 15 bytes
    // are then checked as one frame, and the CRC does not fit.
    row("echo of another request + answer", Relay1, rd1, request(Command::ReadRelay2) + relayOn, Outcome::Dropped, 0,
        "");
    row("part of the echo + answer", Relay1, rd1, ByteArray(rd1.begin(), rd1.begin() + 5) + relayOn, Outcome::Dropped,
        0, "");
    // An echo is looked for only at the front. The request behind the answer therefore spoils the
    // CRC of the whole.
    row("answer + echo", Relay1, rd1, relayOn + rd1, Outcome::Dropped, 0, "");

    // Too short, bad CRC, a search running.
    row("bad CRC", Relay1, rd1, bytes("00 03 02 00 01 44 45"), Outcome::Dropped, 0, "");
    row("two bytes", Relay1, rd1, bytes("00 03"), Outcome::Dropped, 0, "");
    row("one byte", Relay1, rd1, bytes("01"), Outcome::Dropped, 0, "");
    row("nothing", Relay1, rd1, ByteArray{}, Outcome::Dropped, 0, "");
    // While a search is running, even a perfect reply is dropped, because those bytes are judged
    // by IsProbeAnswer.
    row("searching", Detecting, rd1, relayOn, Outcome::Dropped, 0, "");
    row("searching, echo only", Detecting, rd1, rd1, Outcome::Dropped, 0, "");
}

void TestReplyDecode::decode() {
    QFETCH(int, kind);
    QFETCH(ByteArray, sent);
    QFETCH(ByteArray, reply);
    QFETCH(Outcome, outcome);
    QFETCH(int, echo);
    QFETCH(QString, values);
    QFETCH(QString, note);
    // Decode takes the reply before the sent frame, the reverse of the table columns. Both have
    // the same type, so a mix-up would compile.
    const ReplyDecode::Result r = ReplyDecode::Decode(kind, reply, sent);
    QCOMPARE(r.outcome, outcome);
    // QFETCH has created a local variable called values that hides the helper, so the function
    // needs the leading ::.
    QCOMPARE(::values(r), values);
    QCOMPARE(QString::fromStdString(r.note), note);
    // A dropped reply leaves nothing to show: it is not logged and its frame is empty. The echo
    // column is not compared in these rows.
    if (outcome == Outcome::Dropped) {
        QVERIFY(!r.logged());
        QVERIFY(r.frame.empty());
    } else {
        // The monitor shows everything received, echo included.
        QVERIFY(r.logged());
        QCOMPARE(r.frame, reply);
        QCOMPARE(int(r.echoLength), echo);
    }
}

void TestReplyDecode::exceptionNames_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");   // empty: not a named code
    QTest::newRow("01") << 0x01 << u("非法功能");
    QTest::newRow("02") << 0x02 << u("非法数据地址");
    QTest::newRow("03") << 0x03 << u("非法数据值");
    QTest::newRow("04") << 0x04 << u("从站设备故障");
    // 05 lies between named codes and still has no name, so a test for a simple range would be
    // wrong.
    QTest::newRow("05") << 0x05 << QString();
    QTest::newRow("06") << 0x06 << u("从站设备忙");
    QTest::newRow("00") << 0x00 << QString();
    QTest::newRow("0B") << 0x0B << QString();
    QTest::newRow("FF") << 0xFF << QString();
}

void TestReplyDecode::exceptionNames() {
    QFETCH(int, code);
    QFETCH(QString, name);
    const char* n = ReplyDecode::ExceptionName(static_cast<std::uint8_t>(code));
    // ExceptionName returns a null pointer for an unnamed code. It is turned into an empty string
    // so that it can be compared with the table.
    QCOMPARE(n ? QString::fromUtf8(n) : QString(), name);
}

// The result is either the full length of the sent frame or 0. A partial match counts for nothing,
// and an empty sent frame gives 0 instead of matching everything.
void TestReplyDecode::echoLength_data() {
    QTest::addColumn<ByteArray>("received");
    QTest::addColumn<ByteArray>("sent");
    QTest::addColumn<int>("length");
    const ByteArray rd1 = request(Command::ReadRelay1);
    QTest::newRow("exact copy") << rd1 << rd1 << 8;
    QTest::newRow("copy and more") << rd1 + bytes("00 03") << rd1 << 8;
    QTest::newRow("nothing sent") << rd1 << ByteArray{} << 0;
    QTest::newRow("shorter than the frame sent") << ByteArray(rd1.begin(), rd1.end() - 1) << rd1 << 0;
    QTest::newRow("last byte differs") << bytes("00 03 00 3C 00 01 44 07") << rd1 << 0;
    QTest::newRow("nothing received") << ByteArray{} << rd1 << 0;
}

void TestReplyDecode::echoLength() {
    QFETCH(ByteArray, received);
    QFETCH(ByteArray, sent);
    QFETCH(int, length);
    QCOMPARE(int(ReplyDecode::EchoLength(received, sent)), length);
}

void TestReplyDecode::probeAnswer_data() {
    QTest::addColumn<ByteArray>("received");
    QTest::addColumn<ByteArray>("probe");
    QTest::addColumn<bool>("answer");
    const ByteArray one = bytes("00");
    QTest::newRow("the module's answer") << kAnswer << kProbe << true;
    QTest::newRow("echo + answer") << kProbe + kAnswer << kProbe << true;
    QTest::newRow("only the echo") << kProbe << kProbe << false;
    // Only one echo is removed. What remains is another copy of the probe followed by the answer,
    // and that is not a single clean answer.
    QTest::newRow("echo twice + answer") << kProbe + kProbe + kAnswer << kProbe << false;
    QTest::newRow("one byte") << one << kProbe << false;
    QTest::newRow("echo + one byte") << kProbe + one << kProbe << false;
    QTest::newRow("nothing") << ByteArray{} << kProbe << false;
    // The answer must fill everything behind the optional echo exactly. One byte of noise before
    // it, one byte after it or a second answer is enough to fail.
    QTest::newRow("noise + answer") << one + kAnswer << kProbe << false;
    QTest::newRow("answer + a byte") << kAnswer + one << kProbe << false;
    QTest::newRow("two answers") << kAnswer + kAnswer << kProbe << false;
    QTest::newRow("bad CRC") << bytes("00 03 0A 00 05 00 01 00 00 00 05 00 00 AA BB") << kProbe << false;
    QTest::newRow("station 01") << bytes("01 03 0A 00 05 00 01 00 00 00 05 00 00 +crc") << kProbe << false;
    QTest::newRow("function 04") << bytes("00 04 0A 00 05 00 01 00 00 00 05 00 00 +crc") << kProbe << false;
    // This frame is consistent in itself, with four registers and byte count 08, but the probe
    // asked for five.
    QTest::newRow("byte count 08") << bytes("00 03 08 00 05 00 01 00 00 00 05 +crc") << kProbe << false;
    // Here the byte count promises ten data bytes while only eight follow, so the count and the
    // actual length are both checked.
    QTest::newRow("byte count 0A, 13 bytes") << bytes("00 03 0A 00 05 00 01 00 00 00 05 +crc") << kProbe << false;
    QTest::newRow("one register") << bytes("00 03 02 00 05 +crc") << kProbe << false;
    QTest::newRow("exception") << bytes("00 83 02 +crc") << kProbe << false;
    // The expected size comes from the register count in the probe and is not fixed at five. A
    // request for one register is answered by byte count 02 and seven bytes in all.
    QTest::newRow("another probe: one register")
        << bytes("00 03 02 00 05 +crc") << request(Command::ReadAllInputs) << true;
    // The size can only be derived from a read request, so a write or an empty probe matches
    // nothing, not even an otherwise valid answer.
    QTest::newRow("a write is no probe") << kAnswer << request(Command::Relay1On) << false;
    QTest::newRow("no probe") << kAnswer << ByteArray{} << false;
}

void TestReplyDecode::probeAnswer() {
    QFETCH(ByteArray, received);
    QFETCH(ByteArray, probe);
    QFETCH(bool, answer);
    QCOMPARE(ReplyDecode::IsProbeAnswer(received, probe), answer);
}

QTEST_APPLESS_MAIN(TestReplyDecode)
#include "test_replydecode.moc"
