// What the window shows for a reply: the adapter's echo, the shape each reply
// kind expects, the values and lamp colours decoded, and exception replies.
#include "Bytes.h"
#include "CommandSet.h"
#include "FrameCodec.h"
#include "MonitorLines.h"
#include "ReplyView.h"

#include <QtTest>

using namespace CommandSet;
using ReplyView::Outcome;

// Feeds hand-built receive buffers to ReplyView::Decode and compares the outcome, the decoded
// values and the number of echo bytes with a table. The helpers turn hex text into buffers, join
// an echo to an answer, and flatten a result into one line of text, so that a row can state every
// lamp it expects. One test leaves the echo mode at its default, where a leading copy of the
// request counts as echo; the other passes EchoMode::None, where the same copy is the answer. The
// declaration here lets an Outcome be stored in a table column.
Q_DECLARE_METATYPE(ReplyView::Outcome)

namespace {

// "00 03 02 00 01" -> those bytes; a trailing "+crc" appends their CRC.
ByteArray bytes(const QString& text) {
    // A copy, because the marker has to come off before the codec sees the text as hex.
    QString t = text;
    const bool crc = t.endsWith(QStringLiteral("+crc"));
    if (crc) t.chop(4);
    t = t.trimmed();
    // This comes before the codec is called, so "+crc" with nothing in front gives an empty array,
    // not the CRC of no bytes.
    if (t.isEmpty()) return {};
    return crc ? FrameCodec::GetFrameForHexString(t.toStdString())
               : FrameCodec::GetByteArrForHexString(t.toStdString());
}

ByteArray request(Command c) { return requestFrame(c); }

// The left operand is taken by value, so the shared frames in the tables stay unchanged when they
// are joined.
ByteArray operator+(ByteArray a, const ByteArray& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The values a result carries, as "RY1=255 IN2=0 addr=300 baud=11".
QString values(const ReplyView::Result& r) {
    // Inputs come before relays, numbered from 1, and unset entries are skipped. Expected strings
    // must keep this order, and an empty string means that nothing at all was decoded, which
    // differs from a lamp that is off ("RY1=0").
    QStringList out;
    for (std::size_t i = 0; i < r.inputFill.size(); ++i)
        if (r.inputFill[i]) out << QStringLiteral("IN%1=%2").arg(i + 1).arg(*r.inputFill[i]);
    for (std::size_t i = 0; i < r.relayFill.size(); ++i)
        if (r.relayFill[i]) out << QStringLiteral("RY%1=%2").arg(i + 1).arg(*r.relayFill[i]);
    if (r.stationAddress) out << QStringLiteral("addr=%1").arg(*r.stationAddress);
    if (r.deviceBaudCode) out << QStringLiteral("baud=%1").arg(*r.deviceBaudCode);
    return out.join(QLatin1Char(' '));
}

}   // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row.
class TestReplyView : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void knownNotToEcho_data();
    void knownNotToEcho();
};

void TestReplyView::decode_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<ByteArray>("sent");
    QTest::addColumn<ByteArray>("reply");
    QTest::addColumn<Outcome>("outcome");
    // Compared only for results that are not dropped; in a dropped row the 0 is just a filler.
    QTest::addColumn<int>("echo");   // bytes taken as the adapter's echo
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("exceptionLine");   // the monitor's line for an exception reply

    const ByteArray rd1 = request(Command::ReadRelay1);
    const ByteArray on1 = request(Command::Relay1On);
    // This frame and exc02 have their CRC written out, so the rows using them do not rely on the
    // codec to compute it.
    const ByteArray relayOn = bytes(QStringLiteral("00 03 02 00 01 44 44"));
    const ByteArray exc02 = bytes(QStringLiteral("00 83 02 91 31"));
    const QString name02 = u("异常应答: 功能码 03, 异常码 02 (非法数据地址)");
    // Fixes the column order in one place; a row without an exception line gets an empty string
    // there, which decode() expects for any other outcome.
    auto row = [](const char* name, int kind, const ByteArray& sent, const ByteArray& reply, Outcome o, int echo,
                  const char* vals, const QString& exceptionLine = QString()) {
        QTest::newRow(name) << kind << sent << reply << o << echo << QString::fromLatin1(vals) << exceptionLine;
    };

    // The shape of a one-register read: station 00, 03, byte count 02, seven bytes.
    row("relay 1 on", Relay1, rd1, relayOn, Outcome::Decoded, 0, "RY1=255");
    row("relay 6 off", Relay6, request(Command::ReadRelay6), bytes("00 03 02 00 00 +crc"), Outcome::Decoded, 0,
        "RY6=0");
    row("input 3 on", Input3, request(Command::ReadInput3), bytes("00 03 02 00 01 +crc"), Outcome::Decoded, 0,
        "IN3=255");
    // One bit per input, lowest first: 05 is binary 0101, so IN1 and IN3 are on and IN2 and IN4
    // are off.
    row("all inputs 05", AllInputs, request(Command::ReadAllInputs), bytes("00 03 02 00 05 +crc"), Outcome::Decoded, 0,
        "IN1=255 IN2=0 IN3=255 IN4=0");
    // The register is high byte first: 01 2C is 1 * 256 + 44 = 300.
    row("station address 300", StationAddress, request(Command::ReadStationAddress), bytes("00 03 02 01 2C +crc"),
        Outcome::Decoded, 0, "addr=300");
    row("device baud 0B", DeviceBaud, request(Command::ReadDeviceBaud), bytes("00 03 02 00 0B +crc"), Outcome::Decoded,
        0, "baud=11");
    row("device baud 0C: no rate, nothing decoded", DeviceBaud, request(Command::ReadDeviceBaud),
        bytes("00 03 02 00 0C +crc"), Outcome::Unexpected, 0, "");
    // Values the module cannot hold: the reply rules' verdict, no lamp state.
    row("relay reads 0100", Relay1, rd1, bytes("00 03 02 01 00 +crc"), Outcome::Unexpected, 0, "");
    row("relay reads FFFF", Relay1, rd1, bytes("00 03 02 FF FF +crc"), Outcome::Unexpected, 0, "");
    row("input 3 reads 0002", Input3, request(Command::ReadInput3), bytes("00 03 02 00 02 +crc"),
        Outcome::Unexpected, 0, "");
    // 1F sets a fifth bit, and there are only four inputs, so the whole value is refused, not
    // masked down to 0F.
    row("all inputs 1F", AllInputs, request(Command::ReadAllInputs), bytes("00 03 02 00 1F +crc"),
        Outcome::Unexpected, 0, "");
    row("station byte 01", Relay1, rd1, bytes("01 03 02 00 01 +crc"), Outcome::Unexpected, 0, "");
    row("function 04", Relay1, rd1, bytes("00 04 02 00 01 +crc"), Outcome::Unexpected, 0, "");
    // The frame agrees with its own byte count and its CRC is right, but a one-register read must
    // be answered with a count of 02.
    row("byte count 04", Relay1, rd1, bytes("00 03 04 00 01 00 01 +crc"), Outcome::Unexpected, 0, "");
    row("byte count 02, one byte more", Relay1, rd1, bytes("00 03 02 00 01 00 +crc"), Outcome::Unexpected, 0, "");
    row("four bytes", StationAddress, request(Command::ReadStationAddress), bytes("00 03 +crc"), Outcome::Unexpected, 0,
        "");
    // With no request to compare against, the eight bytes cannot be recognised as an echo, so this
    // is Unexpected and not EchoOnly.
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
    row("exception 0B, named", Relay1, rd1, bytes("00 83 0B +crc"), Outcome::Exception, 0, "",
        u("异常应答: 功能码 03, 异常码 0B (网关目标设备响应失败)"));
    row("exception 07, no name", Relay1, rd1, bytes("00 83 07 +crc"), Outcome::Exception, 0, "",
        u("异常应答: 功能码 03, 异常码 07"));
    // Only the last byte differs from exc02. The CRC decides first, so a damaged exception is
    // dropped and never named.
    row("exception with a bad CRC", Relay1, rd1, bytes("00 83 02 91 32"), Outcome::Dropped, 0, "");
    // An exception is named only when it answers the request: its station, its function.
    row("exception from station 01", Relay1, rd1, bytes("01 83 02 +crc"), Outcome::Unexpected, 0, "");
    row("exception for function 06 to a read", Relay1, rd1, bytes("00 86 02 +crc"), Outcome::Unexpected, 0, "");
    row("exception for function 03 to a write", LogOnly, on1, bytes("00 83 02 +crc"), Outcome::Unexpected, 0, "");
    row("exception, nothing sent", LogOnly, ByteArray{}, exc02, Outcome::Unexpected, 0, "");

    // Writes: the expected answer is the request itself.
    row("write answered", LogOnly, on1, on1 + on1, Outcome::Decoded, 8, "RY1=255");
    row("all relays on answered", LogOnly, request(Command::AllRelaysOn),
        request(Command::AllRelaysOn) + request(Command::AllRelaysOn), Outcome::Decoded, 8,
        "RY1=255 RY2=255 RY3=255 RY4=255 RY5=255 RY6=255");
    // A single copy could be either the echo or the answer, so no lamp may change on it.
    row("write answered, no echo", LogOnly, on1, on1, Outcome::EchoOnly, 8, "");
    row("write answered by another frame", LogOnly, on1, request(Command::Relay1Off), Outcome::Unexpected, 0, "");
    row("nothing sent yet", LogOnly, ByteArray{}, relayOn, Outcome::Unexpected, 0, "");
    // The frame itself is sound; a kind outside the known ones must still decode nothing.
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
    // After the first eight bytes are taken as echo, the second copy is judged as the answer, and
    // it does not have the shape of a one-register read.
    row("echo twice", Relay1, rd1, rd1 + rd1, Outcome::Unexpected, 8, "");
    // Only an exact copy of the sent request at the front is removed. Here nothing is, so all 15
    // bytes are judged as one frame and dropped.
    row("echo of another request + answer", Relay1, rd1, request(Command::ReadRelay2) + relayOn, Outcome::Dropped, 0,
        "");
    row("part of the echo + answer", Relay1, rd1, ByteArray(rd1.begin(), rd1.begin() + 5) + relayOn, Outcome::Dropped,
        0, "");
    // An echo is looked for only at the front, so one that follows the answer spoils the whole
    // buffer.
    row("answer + echo", Relay1, rd1, relayOn + rd1, Outcome::Dropped, 0, "");

    // Too short, bad CRC, a search running.
    row("bad CRC", Relay1, rd1, bytes("00 03 02 00 01 44 45"), Outcome::Dropped, 0, "");
    row("two bytes", Relay1, rd1, bytes("00 03"), Outcome::Dropped, 0, "");
    row("one byte", Relay1, rd1, bytes("01"), Outcome::Dropped, 0, "");
    row("nothing", Relay1, rd1, ByteArray{}, Outcome::Dropped, 0, "");
    // While a search runs, even a sound answer is dropped, so it reaches neither the monitor nor
    // the lamps.
    row("searching", Detecting, rd1, relayOn, Outcome::Dropped, 0, "");
    row("searching, echo only", Detecting, rd1, rd1, Outcome::Dropped, 0, "");
}

void TestReplyView::decode() {
    QFETCH(int, kind);
    QFETCH(ByteArray, sent);
    QFETCH(ByteArray, reply);
    QFETCH(Outcome, outcome);
    QFETCH(int, echo);
    QFETCH(QString, values);
    QFETCH(QString, exceptionLine);
    const ReplyView::Result r = ReplyView::Decode(kind, reply, sent);
    QCOMPARE(r.outcome, outcome);
    // The fetched column named values hides the helper function, hence the leading "::".
    QCOMPARE(::values(r), values);
    // The line is built only for an exception; other rows compare two empty strings, so a row that
    // wrongly expects a line fails.
    QCOMPARE(r.outcome == Outcome::Exception ? MonitorLines::exception(r.exceptionFunction, r.exceptionCode, false)
                                             : QString(),
             exceptionLine);
    if (outcome == Outcome::Dropped) {
        QVERIFY(!r.logged());
        QVERIFY(r.frame.empty());
    } else {
        // The monitor shows everything received, echo included.
        QVERIFY(r.logged());
        // The frame keeps the whole buffer; echoLength only marks where the echo ends. For "echo +
        // answer" that is 15 bytes with the first 8 as echo.
        QCOMPARE(r.frame, reply);
        QCOMPARE(int(r.echoLength), echo);
    }
}

// On a port known not to echo, a write answered by one copy of itself is
// answered by the module: its relays' lamps follow.
void TestReplyView::knownNotToEcho_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<ByteArray>("reply");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("values");
    const ByteArray off3 = request(Command::Relay3Off);
    QTest::newRow("relay 3 off") << int(Command::Relay3Off) << off3 << Outcome::Decoded << QStringLiteral("RY3=0");
    QTest::newRow("all off") << int(Command::AllRelaysOff) << request(Command::AllRelaysOff) << Outcome::Decoded
                             << QStringLiteral("RY1=0 RY2=0 RY3=0 RY4=0 RY5=0 RY6=0");
    // The same doubled form is decoded in the other table. Here no copy may be taken off as echo,
    // so the 16 bytes count as one frame and are dropped.
    QTest::newRow("relay 3 off, two copies") << int(Command::Relay3Off) << off3 + off3 << Outcome::Dropped
                                             << QString();
    // Reads are unaffected by the mode as long as no echo precedes the answer.
    QTest::newRow("a read's answer") << int(Command::ReadRelay1) << bytes(QStringLiteral("00 03 02 00 01 +crc"))
                                     << Outcome::Decoded << QStringLiteral("RY1=255");
}

void TestReplyView::knownNotToEcho() {
    QFETCH(int, command);
    QFETCH(ByteArray, reply);
    QFETCH(Outcome, outcome);
    QFETCH(QString, values);
    const CommandEntry& e = Entry(Command(command));
    // The sent frame is rebuilt from the row's command, so for the writes it equals the single
    // copy given as reply.
    const ReplyView::Result r = ReplyView::Decode(e.replyKind, reply, request(Command(command)),
                                                  ReplyRules::EchoMode::None);
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(::values(r), values);
    // Checked for the dropped row too: in this mode no byte may ever be counted as echo.
    QCOMPARE(int(r.echoLength), 0);
}

// No application object is created; the tests only decode buffers in memory and need no event
// loop.
QTEST_APPLESS_MAIN(TestReplyView)
#include "test_replyview.moc"
