// The reply rules: the verdict on every kind of answer to 03 and 06 requests,
// completeness, the adapter's echo in each mode, the search's test for the
// answer to the probe, the shapes the module answers in, stations, and the
// exception codes' meanings and names.
#include "Bytes.h"
#include "CommandSet.h"
#include "FrameCodec.h"
#include "ReplyRules.h"

#include <QtTest>

using namespace ReplyRules;
using CommandSet::Command;
// Qt Test carries column values in a QVariant, so each enum used as a column type is declared to
// the meta-type system. The macro must stand at global scope, before the first addColumn or QFETCH
// that uses the type, which is why it comes ahead of the unnamed namespace.
Q_DECLARE_METATYPE(ReplyStatus)
Q_DECLARE_METATYPE(EchoMode)
Q_DECLARE_METATYPE(PortEcho)

namespace {

// Gives the payload with its two CRC bytes appended: f("00 03 02 00 01") is seven bytes long,
// while raw() turns the same text into five. Rows use raw() where the CRC must be wrong, cut off
// or absent.
ByteArray f(const char* payload) { return FrameCodec::GetFrameForHexString(payload); }
ByteArray raw(const char* text) { return FrameCodec::GetByteArrForHexString(text); }

// Takes the left operand by value, so a shared frame such as read stays unchanged when rows glue
// bytes to it. Since + binds tighter than <<, read + readAnswer in a row is joined first and fills
// one column.
ByteArray operator+(ByteArray a, const ByteArray& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}   // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row;
// a slot without such a partner runs once. The link between the two is the column name as a
// string, so a column renamed or retyped in one must be changed in the QFETCH of the other.
class TestReplyRules : public QObject {
    Q_OBJECT
private slots:
    void verdict_data();
    void verdict();
    void expectedLength_data();
    void expectedLength();
    void complete_data();
    void complete();
    void registers();
    void withoutCrc_data();
    void withoutCrc();
    void randomReplies();
    void echo_data();
    void echo();
    void echoLength_data();
    void echoLength();
    void learnEcho_data();
    void learnEcho();
    void probeAnswer_data();
    void probeAnswer();
    void shapes_data();
    void shapes();
    void stations_data();
    void stations();
    void exceptionNames_data();
    void exceptionNames();
    void registerValues_data();
    void registerValues();
};

void TestReplyRules::verdict_data() {
    // Each row must stream its values in the order of these columns and with the same types, or Qt
    // Test stops on an assertion at run time instead of the compiler finding it.
    QTest::addColumn<ByteArray>("request");
    QTest::addColumn<ByteArray>("reply");
    QTest::addColumn<ReplyStatus>("status");
    QTest::addColumn<int>("exception");
    QTest::addColumn<QString>("reasonHas");

    // An answer to a read takes 3 bytes of header, 2 per register and 2 of CRC: 7 bytes for read,
    // 15 for the five registers of probe. The answer to write is a copy of the request, 8 bytes.
    const ByteArray read = f("00 03 00 3C 00 01");
    const ByteArray probe = f("00 03 00 00 00 05");
    const ByteArray write = f("00 06 00 3c 00 01");
    QTest::newRow("read ok") << read << f("00 03 02 00 01") << ReplyStatus::Ok << 0 << "";
    QTest::newRow("probe ok") << probe << f("00 03 0A 00 05 00 01 00 00 00 05 00 00") << ReplyStatus::Ok << 0 << "";
    QTest::newRow("write echo") << write << write << ReplyStatus::Ok << 0 << "";
    QTest::newRow("nothing") << read << ByteArray{} << ReplyStatus::NoReply << 0 << "no answer";
    // Cut to four bytes below, this is shorter than even an exception frame of five, so neither
    // shape can be whole yet.
    const ByteArray whole = f("00 03 02 00 01");
    QTest::newRow("incomplete") << read << ByteArray(whole.begin(), whole.begin() + 4) << ReplyStatus::WrongLength << 0
                                << "incomplete";
    // The byte count 04 does not fit a one-register read either, but at nine bytes instead of
    // seven the frame is refused for its length, which therefore ranks before the byte count.
    QTest::newRow("too long") << read << f("00 03 04 00 01 00 00") << ReplyStatus::WrongLength << 0 << "too long";
    QTest::newRow("probe answered with one register")
        << probe << f("00 03 02 00 05") << ReplyStatus::WrongLength << 0 << "expected 15";
    // The length is right here, so the verdict depends on the CRC bytes alone.
    QTest::newRow("bad crc") << read << raw("00 03 02 00 01 44 45") << ReplyStatus::BadCrc << 0 << "CRC";
    // The CRC word of 00 03 02 00 00 is 8485 hex and travels low byte first, as 85 84. The same
    // two bytes in the other order must not pass.
    QTest::newRow("crc swapped") << read << raw("00 03 02 00 00 84 85") << ReplyStatus::BadCrc << 0 << "CRC";
    // f() computes the CRC over the altered bytes, so this frame is sound in itself and differs
    // from a good answer in the station alone. The rows below single out one rule each in the same
    // way.
    QTest::newRow("other station") << read << f("01 03 02 00 01") << ReplyStatus::WrongStation << 0 << "station 1";
    QTest::newRow("function 04") << read << f("00 04 02 00 01") << ReplyStatus::WrongFunction << 0 << "04";
    // A read request is eight bytes long, exactly what the write expects back, so length and CRC
    // raise no objection and the function code has to decide.
    QTest::newRow("write answered as read")
        << write << f("00 03 00 3C 00 01") << ReplyStatus::WrongFunction << 0 << "function 03";
    // Seven bytes is the right length for one register, yet the frame declares 3 data bytes where
    // 2 are due. A matching length does not excuse a wrong count.
    QTest::newRow("byte count") << read << f("00 03 03 00 01") << ReplyStatus::WrongByteCount << 0 << "byte count 3";
    QTest::newRow("echo of another register")
        << write << f("00 06 00 3D 00 01") << ReplyStatus::EchoMismatch << 0 << "echo";
    QTest::newRow("echo of another value")
        << write << f("00 06 00 3C 00 00") << ReplyStatus::EchoMismatch << 0 << "echo";
    // 83 is function 03 with the top bit set. With its CRC the frame has five bytes, not the seven
    // of a normal answer, and must be recognised as an exception instead of being refused for its
    // length.
    QTest::newRow("exception 02") << read << f("00 83 02") << ReplyStatus::Exception << 2 << "illegal data address";
    QTest::newRow("exception 04 to a write")
        << write << f("00 86 04") << ReplyStatus::Exception << 4 << "server device failure";
    // A damaged exception frame counts as a CRC error and its code stays 0, so a garbled code is
    // never reported as the module's; the reason still mentions that it looked like an exception.
    QTest::newRow("exception, bad crc") << read << raw("00 83 02 00 00") << ReplyStatus::BadCrc << 0 << "exception";
    // 86 belongs to function 06, but the request was 03. The reason names the function without the
    // exception bit, hence 06 and not 86.
    QTest::newRow("exception for another function")
        << read << f("00 86 02") << ReplyStatus::WrongFunction << 0 << "function 06";
    QTest::newRow("exception from another station")
        << read << f("05 83 02") << ReplyStatus::WrongStation << 0 << "station 5";
    // The reply would be sound for this read, but the request's own CRC is wrong, and the verdict
    // then blames the request and not the reply.
    QTest::newRow("request not a frame") << raw("00 03 00 3C 00 01 00 00") << f("00 03 02 00 01")
                                         << ReplyStatus::BadRequest << 0 << "request";
    // Request and reply are equal and both carry a valid CRC; the request is still refused,
    // because the rules cover functions 03 and 06.
    QTest::newRow("request function 10") << f("00 10 00 3C 00 01") << f("00 10 00 3C 00 01") << ReplyStatus::BadRequest
                                         << 0 << "request";
}

void TestReplyRules::verdict() {
    QFETCH(ByteArray, request);
    QFETCH(ByteArray, reply);
    QFETCH(ReplyStatus, status);
    QFETCH(int, exception);
    QFETCH(QString, reasonHas);
    // Called without a framing argument, so the default applies, in which the reply ends in a CRC.
    const ReplyVerdict v = CheckReply(request, reply);
    QCOMPARE(v.status, status);
    QCOMPARE(v.ok(), status == ReplyStatus::Ok);
    QCOMPARE(v.exceptionCode, exception);
    // An empty reasonHas is a demand, not a gap: it requires that the verdict give no reason at
    // all. A new failing row therefore needs some text here.
    if (reasonHas.isEmpty()) QVERIFY(v.reason.empty());
    else QVERIFY2(QString::fromStdString(v.reason).contains(reasonHas), v.reason.c_str());
}

void TestReplyRules::expectedLength_data() {
    QTest::addColumn<ByteArray>("request");
    QTest::addColumn<int>("length");
    // 3 + 2 * 1 + 2 = 7 for one register, and 3 + 2 * 5 + 2 = 15 for the probe's five below.
    QTest::newRow("read one") << f("00 03 00 01 00 01") << 7;
    QTest::newRow("probe") << f("00 03 00 00 00 05") << 15;
    QTest::newRow("write") << f("00 06 00 01 01 2C") << 8;
    // 0 stands for a request from which no length can be derived, whether its CRC is wrong or it
    // is cut short.
    QTest::newRow("bad crc") << raw("00 03 00 01 00 01 00 00") << 0;
    QTest::newRow("short") << raw("00 03 00") << 0;
}

void TestReplyRules::expectedLength() {
    QFETCH(ByteArray, request);
    QFETCH(int, length);
    // QCOMPARE wants the same type on both sides, hence the cast of the size to the int held in
    // the column.
    QCOMPARE(int(ExpectedReplyLength(request)), length);
}

void TestReplyRules::complete_data() {
    QTest::addColumn<ByteArray>("received");
    QTest::addColumn<bool>("complete");
    QTest::newRow("nothing") << ByteArray{} << false;
    QTest::newRow("six of seven") << raw("00 03 02 00 01 44") << false;
    QTest::newRow("seven") << f("00 03 02 00 01") << true;
    // Five bytes end the wait although the read expects seven: an exception is whole at its own,
    // shorter length.
    QTest::newRow("exception of five") << f("00 83 02") << true;
    QTest::newRow("exception, four so far") << raw("00 83 02 C0") << false;
    // As long as an exception frame, but function 03 has no exception bit, so two more bytes are
    // still due.
    QTest::newRow("five plain bytes") << raw("00 03 02 00 01") << false;
}

void TestReplyRules::complete() {
    QFETCH(ByteArray, received);
    QFETCH(bool, complete);
    QCOMPARE(ReplyComplete(f("00 03 00 3C 00 01"), received), complete);
}

void TestReplyRules::registers() {
    // Two values in nine bytes: 01 2C is 0x012C = 300, then 5. Index 2 would fall on the CRC
    // bytes, which are there but are not a register, so the result has to be 0.
    const ByteArray r = f("00 03 04 01 2C 00 05");
    QCOMPARE(int(ReplyRegister(r, 0)), 300);
    QCOMPARE(int(ReplyRegister(r, 1)), 5);
    QCOMPARE(int(ReplyRegister(r, 2)), 0);   // beyond the values: 0, never a read past the end
}

// An answer through a Modbus TCP gateway: station and PDU, no CRC. The same
// rules, the lengths two bytes shorter; an answer with a CRC is too long there.
void TestReplyRules::withoutCrc_data() {
    QTest::addColumn<ByteArray>("request");
    QTest::addColumn<ByteArray>("reply");
    QTest::addColumn<ReplyStatus>("status");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("lastValue");   // the last register a read asks for, -1 for none

    // The requests are still full frames with a CRC; the framing passed to the rules changes what
    // is expected of the reply only.
    const ByteArray read = f("00 03 00 3C 00 01");
    const ByteArray block = f("00 03 00 3C 00 06");
    const ByteArray write = f("00 06 00 3C 00 01");
    // Without a CRC the answer to one register is whole at 3 + 2 = 5 bytes.
    QTest::newRow("read") << read << raw("00 03 02 00 01") << ReplyStatus::Ok << true << 1;
    // Six registers make a byte count of 0C and 15 bytes in all. The last value is 1 while the
    // four before it are 0, so reading from a wrong index shows up.
    QTest::newRow("six relays") << block << raw("00 03 0C 00 01 00 00 00 00 00 00 00 00 00 01")
                                << ReplyStatus::Ok << true << 1;
    QTest::newRow("write") << write << raw("00 06 00 3C 00 01") << ReplyStatus::Ok << true << -1;
    QTest::newRow("write, other value") << write << raw("00 06 00 3C 00 00") << ReplyStatus::EchoMismatch << true
                                        << -1;
    QTest::newRow("exception") << read << raw("00 83 02") << ReplyStatus::Exception << true << -1;
    // Without a CRC an exception is whole at three bytes, so two are not enough.
    QTest::newRow("exception, two so far") << read << raw("00 83") << ReplyStatus::WrongLength << false << -1;
    QTest::newRow("four of five") << read << raw("00 03 02 00") << ReplyStatus::WrongLength << false << -1;
    // Seven bytes where five are due: the verdict is WrongLength, yet complete is true.
    // Completeness says that there is nothing more to wait for, not that the answer is good; the
    // wrong station and the wrong byte count below show the same.
    QTest::newRow("with a CRC") << read << f("00 03 02 00 01") << ReplyStatus::WrongLength << true << -1;
    QTest::newRow("other station") << read << raw("01 03 02 00 01") << ReplyStatus::WrongStation << true << -1;
    QTest::newRow("byte count") << read << raw("00 03 03 00 01") << ReplyStatus::WrongByteCount << true << -1;
    // A relay register reading 2 breaks no rule of the protocol, so the verdict is Ok. Catching
    // the value is left to ImpossibleValue, which the test asks separately.
    QTest::newRow("impossible value") << read << raw("00 03 02 00 02") << ReplyStatus::Ok << true << 2;
}

void TestReplyRules::withoutCrc() {
    QFETCH(ByteArray, request);
    QFETCH(ByteArray, reply);
    QFETCH(ReplyStatus, status);
    QFETCH(bool, complete);
    QFETCH(int, lastValue);
    const ReplyVerdict v = CheckReply(request, reply, Framing::Mbap);
    QCOMPARE(v.status, status);
    QCOMPARE(ReplyComplete(request, reply, Framing::Mbap), complete);
    if (lastValue >= 0) {
        // Bytes 4 and 5 of a read request hold the number of registers; less one, that is the
        // index of the last value, 6 - 1 = 5 for the relay block. In a write the same bytes are
        // the value written, so rows for writes carry -1 and skip this.
        const std::size_t last = FrameCodec::WordAt(request, 4) - 1;
        // The third argument tells how many bytes at the end are not data. With the default, which
        // allows for a CRC, the value in a five-byte reply would be taken for the CRC.
        QCOMPARE(int(ReplyRegister(reply, last, CrcLength(Framing::Mbap))), lastValue);
        // The rows with a value read relay registers, where 0 and 1 are possible and 2 is not, so
        // the text must be empty exactly when the value is below 2.
        QCOMPARE(ImpossibleValue(request, reply, Framing::Mbap).empty(), lastValue < 2);
    }
}

// The generator starts from a fixed seed, so each run sees the same bytes and a failure can be
// repeated.
void TestReplyRules::randomReplies() {
    // Arbitrary bytes never pass unless they are exactly a well-formed answer.
    QRandomGenerator rng(38);
    // Expected answers of 7, 15 and 8 bytes, so three different lengths are tried against the
    // random replies.
    const ByteArray requests[] = {f("00 03 00 3C 00 01"), f("00 03 00 00 00 05"), f("00 06 00 01 01 2C")};
    int accepted = 0;
    for (int i = 0; i < 50000; ++i) {
        const ByteArray& req = requests[i % 3];
        // bounded(20) gives 0 to 19, which takes in the empty reply, all three expected lengths
        // and some longer ones.
        ByteArray reply(rng.bounded(20));
        for (auto& b : reply) b = static_cast<std::uint8_t>(rng.bounded(256));
        // Pure noise hardly ever has a valid CRC, so without these replies the branch for accepted
        // ones would scarcely run. As 3 and 4 share no factor, the three requests take turns here:
        // i = 0, 4 and 8 use requests 0, 1 and 2. The size check keeps the two header writes in
        // bounds and the resize from going below zero.
        if (i % 4 == 0 && reply.size() > 2) {   // often a plausible header with a valid CRC
            reply[0] = 0;
            reply[1] = req[1];
            reply.resize(reply.size() - 2);
            std::uint8_t lo = 0, hi = 0;
            // The last two bytes were dropped first, so the CRC covers the rest and, pushed low
            // byte first, brings the reply back to the length drawn.
            FrameCodec::GetCRC(reply, static_cast<std::int16_t>(reply.size()), lo, hi);
            reply.push_back(lo);
            reply.push_back(hi);
        }
        const ReplyVerdict v = CheckReply(req, reply);
        // An Ok verdict must imply all four properties checked below; any other must come with a
        // reason, even for an empty reply.
        if (v.ok()) {
            ++accepted;
            QCOMPARE(reply.size(), ExpectedReplyLength(req));
            QVERIFY(FrameCodec::FrameCRCOk(reply));
            QCOMPARE(reply[0], req[0]);
            QCOMPARE(reply[1], req[1]);
        } else {
            QVERIFY(!v.reason.empty());
        }
        // Seven bytes is the shortest frame that holds a register: 3 of header, 2 of value, 2 of
        // CRC. Anything shorter has to read as 0.
        QVERIFY(ReplyRegister(reply, 0) == 0 || reply.size() >= 7);
    }
    // The count is reported and not checked; it shows how often the accepted branch ran.
    qInfo("accepted %d of 50000 random replies", accepted);
}

// The adapter's echo: what is removed, what is left for the check, and when
// the exchange is whole, in each mode: tq38ctl without --echo (Detect), with
// --echo (Expected), over a gateway (None), and the window's rule (IfPresent).
void TestReplyRules::echo_data() {
    // echoRemoved says whether one copy of the request comes off the front, missing whether an
    // echo was due and did not come, and answer is what remains to be checked.
    QTest::addColumn<ByteArray>("request");
    QTest::addColumn<ByteArray>("received");
    QTest::addColumn<EchoMode>("mode");
    QTest::addColumn<bool>("echoRemoved");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<ByteArray>("answer");
    QTest::addColumn<bool>("complete");

    const ByteArray read = f("00 03 00 3C 00 01");
    const ByteArray readAnswer = f("00 03 02 00 01");
    const ByteArray write = f("00 06 00 3C 00 01");
    const ByteArray exception = f("00 83 02");
    // Five of the eight bytes of the request: a copy still arriving. It is as long as an exception
    // frame, so a rule going by length alone would take it for a whole answer.
    const ByteArray head(read.begin(), read.begin() + 5);
    const ByteArray none;
    const EchoMode detect = EchoMode::Detect, expected = EchoMode::Expected, ifPresent = EchoMode::IfPresent;

    // Without --echo.
    QTest::newRow("plain answer") << read << readAnswer << detect << false << false << readAnswer << true;
    QTest::newRow("read: echo + answer") << read << read + readAnswer << detect << true << false << readAnswer << true;
    QTest::newRow("read: echo + half the answer")
        << read << read + ByteArray(readAnswer.begin(), readAnswer.begin() + 3) << detect << true << false
        << ByteArray(readAnswer.begin(), readAnswer.begin() + 3) << false;
    // A read's answer never equals its request, so a full copy is certainly the echo. It comes
    // off, nothing is left, and the exchange goes on waiting.
    QTest::newRow("read: only the echo (waits)") << read << read << detect << true << false << none << false;
    // Nothing is taken off until the copy is whole, so the partial bytes stay in answer for now.
    QTest::newRow("read: part of the echo (waits)") << read << head << detect << false << false << head << false;
    QTest::newRow("read: echo + exception") << read << read + exception << detect << true << false << exception << true;
    // A good answer to a write is byte for byte the request, so one copy alone could be either.
    // Detect takes it as the answer; once more bytes follow, as in the next rows, the first copy
    // is the echo.
    QTest::newRow("write: answer equal to the request") << write << write << detect << false << false << write << true;
    QTest::newRow("write: echo + answer") << write << write + write << detect << true << false << write << true;
    QTest::newRow("write: echo + exception")
        << write << write + f("00 86 02") << detect << true << false << f("00 86 02") << true;
    QTest::newRow("noise, no echo") << read << raw("FF 00") << detect << false << false << raw("FF 00") << false;
    QTest::newRow("nothing") << read << none << detect << false << false << none << false;

    // With --echo.
    QTest::newRow("--echo: echo + answer")
        << read << read + readAnswer << expected << true << false << readAnswer << true;
    QTest::newRow("--echo: only the echo (waits)") << read << read << expected << true << false << none << false;
    // The same bytes that Detect accepts as the confirmation. With an echo expected they are the
    // adapter's, so the write stays unconfirmed until something follows.
    QTest::newRow("--echo: write's echo alone confirms nothing")
        << write << write << expected << true << false << none << false;
    QTest::newRow("--echo: write's echo + answer")
        << write << write + write << expected << true << false << write << true;
    // A missing echo is flagged but does not discard the answer, which is still handed on and
    // counts as complete.
    QTest::newRow("--echo: echo missing, answer alone")
        << read << readAnswer << expected << false << true << readAnswer << true;
    // Unlike Detect, which keeps the five bytes as the answer, Expected leaves the answer empty
    // here and reports the echo as missing.
    QTest::newRow("--echo: part of the echo") << read << head << expected << false << true << none << false;
    // One copy is removed at most. The 8 + 7 = 15 bytes left are more than the seven awaited, so
    // the wait ends, although they are no valid answer.
    QTest::newRow("--echo: two echoes + answer (one removed)")
        << read << read + read + readAnswer << expected << true << false << read + readAnswer << true;
    QTest::newRow("--echo: nothing") << read << none << expected << false << true << none << false;

    // Over a gateway no copy can come: a copy of the request is what it is.
    QTest::newRow("gateway: answer") << read << readAnswer << EchoMode::None << false << false << readAnswer << true;
    // The copy stays in the answer. Its 15 bytes end the wait, and the check that follows has to
    // refuse them.
    QTest::newRow("gateway: a copy is no echo")
        << read << read + readAnswer << EchoMode::None << false << false << read + readAnswer << true;

    // The window: a copy at the start comes off, whatever follows; nothing is missing.
    QTest::newRow("window: echo + answer")
        << read << read + readAnswer << ifPresent << true << false << readAnswer << true;
    QTest::newRow("window: answer alone") << read << readAnswer << ifPresent << false << false << readAnswer << true;
    // A write's lone copy has a third outcome here: it comes off as the echo and leaves no answer,
    // yet the exchange counts as complete, where Expected would go on waiting.
    QTest::newRow("window: write's copy alone is the echo")
        << write << write << ifPresent << true << false << none << true;
    QTest::newRow("window: write's echo + answer")
        << write << write + write << ifPresent << true << false << write << true;
    QTest::newRow("window: part of the echo") << read << head << ifPresent << false << false << head << false;
    // The second copy remains as the answer; its eight bytes exceed the seven awaited, so the
    // exchange is over.
    QTest::newRow("window: echo twice") << read << read + read << ifPresent << true << false << read << true;
    // With an empty request there is no copy to take off, and the exchange is not reported whole
    // even though a sound answer came.
    QTest::newRow("window: nothing sent")
        << ByteArray{} << readAnswer << ifPresent << false << false << readAnswer << false;
}

void TestReplyRules::echo() {
    QFETCH(ByteArray, request);
    QFETCH(ByteArray, received);
    QFETCH(EchoMode, mode);
    QFETCH(bool, echoRemoved);
    QFETCH(bool, missing);
    QFETCH(ByteArray, answer);
    QFETCH(bool, complete);
    const EchoSplit split = SplitEcho(request, received, mode);
    // When an echo is removed, the split must hand back exactly the request's bytes, and otherwise
    // an empty array.
    QCOMPARE(split.echo, echoRemoved ? request : ByteArray());
    QCOMPARE(split.missing, missing);
    QCOMPARE(split.answer, answer);
    // This gets all the received bytes, not split.answer, so it has to separate the echo by itself
    // and agree with SplitEcho on where the answer begins.
    QCOMPARE(ExchangeComplete(request, received, mode), complete);
}

void TestReplyRules::echoLength_data() {
    QTest::addColumn<ByteArray>("received");
    QTest::addColumn<ByteArray>("sent");
    QTest::addColumn<int>("length");
    const ByteArray rd1 = requestFrame(Command::ReadRelay1);
    QTest::newRow("exact copy") << rd1 << rd1 << 8;
    // The result is the length of the copy, 8, not of everything received.
    QTest::newRow("copy and more") << rd1 + raw("00 03") << rd1 << 8;
    QTest::newRow("nothing sent") << rd1 << ByteArray{} << 0;
    // Seven of eight matching bytes count as no echo at all; the result is the full length or 0,
    // never a part.
    QTest::newRow("shorter than the frame sent") << ByteArray(rd1.begin(), rd1.end() - 1) << rd1 << 0;
    QTest::newRow("last byte differs") << raw("00 03 00 3C 00 01 44 07") << rd1 << 0;
    QTest::newRow("nothing received") << ByteArray{} << rd1 << 0;
}

void TestReplyRules::echoLength() {
    QFETCH(ByteArray, received);
    QFETCH(ByteArray, sent);
    QFETCH(int, length);
    QCOMPARE(int(EchoLength(received, sent)), length);
}

// Learning whether the port echoes, exchange by exchange, and when a write's
// one copy of itself is left waiting for the module's answer behind it.
void TestReplyRules::learnEcho_data() {
    // known is the belief before the exchange and learnt the one after it. echoLength and sound
    // are what the caller found in this exchange: the bytes set aside as echo, and whether the
    // answer passed.
    QTest::addColumn<PortEcho>("known");
    QTest::addColumn<ByteArray>("request");
    QTest::addColumn<ByteArray>("received");
    QTest::addColumn<int>("echoLength");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<PortEcho>("learnt");
    QTest::addColumn<bool>("awaitBehindCopy");

    const ByteArray read = f("00 03 00 3C 00 01");
    const ByteArray readAnswer = f("00 03 02 00 01");
    const ByteArray write = f("00 06 00 3C 00 01");
    const int e = int(read.size());
    const PortEcho unknown = PortEcho::Unknown, echoes = PortEcho::Echoes, none = PortEcho::None;

    // A sound answer with no copy before it is what proves that the port does not echo.
    QTest::newRow("read: answer without echo") << unknown << read << readAnswer << 0 << true << none << false;
    QTest::newRow("read: echo + answer") << unknown << read << read + readAnswer << e << true << echoes << false;
    // No answer came, so sound is false, but the copy alone proves the echo, since a read's
    // request cannot be its answer.
    QTest::newRow("read: echo alone") << unknown << read << read << e << false << echoes << false;
    // Noise proves nothing: the echo itself may have been garbled, so the port stays unknown.
    QTest::newRow("read: bad answer, no echo") << unknown << read << raw("FF 00") << 0 << false << unknown << false;
    QTest::newRow("read: nothing") << unknown << read << ByteArray{} << 0 << false << unknown << false;
    // Once an echo came it stays expected: a later answer without one changes nothing.
    QTest::newRow("echoes, then a read without echo") << echoes << read << readAnswer << 0 << true << echoes << false;
    // None is not final. One echo seen later turns it into Echoes, whereas the row above shows
    // that Echoes is not turned back.
    QTest::newRow("no echo, then one") << none << read << read + readAnswer << e << true << echoes << false;
    // A write's lone copy: the module's answer or the echo alone.
    QTest::newRow("write: lone copy, port unknown") << unknown << write << write << 0 << true << unknown << true;
    // The same bytes, but the caller counted them as echo, 8 bytes with no answer left. That
    // reading is a guess too, so the port must stay unknown.
    QTest::newRow("write: lone copy set aside as echo") << unknown << write << write << e << false << unknown << true;
    QTest::newRow("write: lone copy, port echoes") << echoes << write << write << e << false << echoes << true;
    // On a port known not to echo, the copy can only be the module's answer, so there is nothing
    // to wait for.
    QTest::newRow("write: lone copy, port without echo (confirmed)")
        << none << write << write << 0 << true << none << false;
    QTest::newRow("write: echo + answer") << unknown << write << write + write << e << true << echoes << false;
    // An exception is no sound answer, but it follows a full copy of the request, and that is
    // enough to learn that the port echoes.
    QTest::newRow("write: echo + exception")
        << unknown << write << write + f("00 86 02") << e << false << echoes << false;
    // Nothing came before the exception, yet sound is false, so the absence of an echo is not
    // taken as proof.
    QTest::newRow("write: exception without echo")
        << unknown << write << f("00 86 02") << 0 << false << unknown << false;
}

void TestReplyRules::learnEcho() {
    QFETCH(PortEcho, known);
    QFETCH(ByteArray, request);
    QFETCH(ByteArray, received);
    QFETCH(int, echoLength);
    QFETCH(bool, sound);
    QFETCH(PortEcho, learnt);
    QFETCH(bool, awaitBehindCopy);
    QCOMPARE(LearnEcho(known, request, received, static_cast<std::size_t>(echoLength), sound), learnt);
    // Asked with the belief held before this exchange, not with the one just learnt, because the
    // decision to wait falls while the exchange is still open.
    QCOMPARE(AwaitAnswerBehindCopy(known, request, received), awaitBehindCopy);
}

void TestReplyRules::probeAnswer_data() {
    QTest::addColumn<ByteArray>("received");
    QTest::addColumn<ByteArray>("probe");
    QTest::addColumn<bool>("answer");
    // The probe reads five registers from 0, so its answer carries ten data bytes: inputs 5,
    // station address 1, relays 0, baud code 5, and 0.
    const ByteArray probe = requestFrame(Command::Probe);
    const ByteArray answer = f("00 03 0A 00 05 00 01 00 00 00 05 00 00");
    const ByteArray one = raw("00");
    QTest::newRow("the module's answer") << answer << probe << true;
    QTest::newRow("echo + answer") << probe + answer << probe << true;
    QTest::newRow("only the echo") << probe << probe << false;
    // One echo is allowed for. After it comes off, a second copy stands where the answer should
    // begin, and that is refused.
    QTest::newRow("echo twice + answer") << probe + probe + answer << probe << false;
    QTest::newRow("one byte") << one << probe << false;
    QTest::newRow("echo + one byte") << probe + one << probe << false;
    QTest::newRow("nothing") << ByteArray{} << probe << false;
    // Bytes before the answer are not skipped, and bytes after it, in the next rows, are not
    // ignored: apart from one echo the input must be exactly one frame.
    QTest::newRow("noise + answer") << one + answer << probe << false;
    QTest::newRow("answer + a byte") << answer + one << probe << false;
    QTest::newRow("two answers") << answer + answer << probe << false;
    QTest::newRow("bad CRC") << raw("00 03 0A 00 05 00 01 00 00 00 05 00 00 AA BB") << probe << false;
    QTest::newRow("station 01") << f("01 03 0A 00 05 00 01 00 00 00 05 00 00") << probe << false;
    QTest::newRow("function 04") << f("00 04 0A 00 05 00 01 00 00 00 05 00 00") << probe << false;
    QTest::newRow("byte count 08") << f("00 03 08 00 05 00 01 00 00 00 05") << probe << false;
    // The CRC is valid, but 0A promises ten data bytes and eight are there. The row above declares
    // its eight correctly and fails as well, because the probe asked for ten.
    QTest::newRow("byte count 0A, 13 bytes") << f("00 03 0A 00 05 00 01 00 00 00 05") << probe << false;
    QTest::newRow("one register") << f("00 03 02 00 05") << probe << false;
    // An exception is a sound frame from a device, but does not show that it is this module, so
    // the search does not count it.
    QTest::newRow("exception") << f("00 83 02") << probe << false;
    // A sound frame holding what no module can hold is not the module's answer.
    QTest::newRow("input bits beyond the four inputs")
        << f("00 03 0A 00 15 00 01 00 00 00 05 00 00") << probe << false;
    QTest::newRow("relay bits beyond the six relays")
        << f("00 03 0A 00 05 00 01 00 40 00 05 00 00") << probe << false;
    // 0C is 12, one above 11, the highest code the register is taken to hold.
    QTest::newRow("a baud code that names no rate")
        << f("00 03 0A 00 05 00 01 00 00 00 0C 00 00") << probe << false;
    QTest::newRow("a probe for station 7, answered by it")
        << f("07 03 0A 00 05 00 07 00 00 00 05 00 00") << ForStation(probe, 7) << true;
    // Same data as the row above, but sent from station 0. The station byte must match the
    // probe's, whatever the address register says.
    QTest::newRow("a probe for station 7, answered by station 0")
        << f("00 03 0A 00 05 00 07 00 00 00 05 00 00") << ForStation(probe, 7) << false;
    // What is expected follows from the probe passed in: the one-register frame refused above for
    // the five-register probe is right for this one.
    QTest::newRow("another probe: one register") << f("00 03 02 00 05") << requestFrame(Command::ReadAllInputs) << true;
    QTest::newRow("a write is no probe") << answer << requestFrame(Command::Relay1On) << false;
    QTest::newRow("no probe") << answer << ByteArray{} << false;
}

void TestReplyRules::probeAnswer() {
    QFETCH(ByteArray, received);
    QFETCH(ByteArray, probe);
    QFETCH(bool, answer);
    QCOMPARE(IsProbeAnswer(received, probe), answer);
}

// The frames the module answers with, built by the rules, pass the verdict.
void TestReplyRules::shapes_data() {
    QTest::addColumn<ByteArray>("request");
    QTest::addColumn<ByteArray>("built");
    QTest::addColumn<ByteArray>("frame");
    QTest::addColumn<ReplyStatus>("status");
    const ByteArray write = f("00 06 00 3C 00 01");
    // Each builder's result is compared with bytes written out by hand and then put through the
    // verdict, so a mistake shared by builder and checker would still show.
    QTest::newRow("read of one") << f("00 03 00 3C 00 01") << ReadAnswer(0, {1}) << f("00 03 02 00 01")
                                 << ReplyStatus::Ok;
    // Five values give the byte count 0A. The station argument goes into the first byte, so the
    // request must be for station 5 as well.
    QTest::newRow("read of five at station 5") << f("05 03 00 00 00 05") << ReadAnswer(5, {5, 1, 0, 5, 0})
                                               << f("05 03 0A 00 05 00 01 00 00 00 05 00 00") << ReplyStatus::Ok;
    // 300 is 0x012C and must go out high byte first, as 01 2C; values up to 255 would not reveal a
    // swapped order.
    QTest::newRow("a value above 255") << f("00 03 00 01 00 01") << ReadAnswer(0, {300}) << f("00 03 02 01 2C")
                                       << ReplyStatus::Ok;
    QTest::newRow("write") << write << WriteAnswer(write) << write << ReplyStatus::Ok;
    // The builder takes the plain function code and sets the top bit itself: 03 becomes 83, and 06
    // becomes 86 below.
    QTest::newRow("exception to a read") << f("00 03 00 09 00 01") << ExceptionReply(0, 0x03, IllegalDataAddress)
                                         << f("00 83 02") << ReplyStatus::Exception;
    QTest::newRow("exception to a write at station 9")
        << f("09 06 00 03 00 0C") << ExceptionReply(9, 0x06, IllegalDataValue) << f("09 86 03")
        << ReplyStatus::Exception;
}

void TestReplyRules::shapes() {
    QFETCH(ByteArray, request);
    QFETCH(ByteArray, built);
    QFETCH(ByteArray, frame);
    QFETCH(ReplyStatus, status);
    QCOMPARE(built, frame);
    QCOMPARE(CheckReply(request, built).status, status);
    // Holds for the exceptions too, which are whole at five bytes whatever length the request
    // expects.
    QVERIFY(ReplyComplete(request, built));
    QCOMPARE(HasExceptionShape(built), status == ReplyStatus::Exception);
}

void TestReplyRules::stations_data() {
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("answers");
    // station is the one the request is addressed to, address the one set in the module. A request
    // to station 0 is answered whatever the module's address is.
    QTest::newRow("station 0, address 1") << 0 << 1 << true;
    QTest::newRow("station 0, address 247") << 0 << CommandSet::kMaxStation << true;
    QTest::newRow("its own address") << 5 << 5 << true;
    QTest::newRow("another address") << 5 << 6 << false;
    QTest::newRow("247 at 247") << 247 << 247 << true;
    // The exception for 0 does not stretch to other numbers; here the two must be equal.
    QTest::newRow("address 1, station 247") << 247 << 1 << false;
}

void TestReplyRules::stations() {
    QFETCH(int, station);
    QFETCH(int, address);
    QFETCH(bool, answers);
    QCOMPARE(ModuleAnswers(station, address), answers);
    // The request addressed to station, and a module's answer to it, which carries that station byte.
    const ByteArray read = ForStation(requestFrame(Command::ReadRelay1), station);
    QVERIFY(IsRequest(read));
    QCOMPARE(int(read[0]), station);
    QCOMPARE(CheckReply(read, ReadAnswer(static_cast<std::uint8_t>(station), {1})).status, ReplyStatus::Ok);
    // Even where a module answers station 0, as with address 1, a reply carrying the module's own
    // address is WrongStation: the answer has to repeat the station byte of the request.
    QCOMPARE(CheckReply(read, ReadAnswer(static_cast<std::uint8_t>(address), {1})).status,
             address == station ? ReplyStatus::Ok : ReplyStatus::WrongStation);
}

// One table: the code, its meaning for tq38ctl and its name for the window.
void TestReplyRules::exceptionNames_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("meaning");
    QTest::addColumn<QString>("name");   // empty: not a named code
    QTest::newRow("01") << 0x01 << "illegal function" << u("非法功能");
    QTest::newRow("02") << 0x02 << "illegal data address" << u("非法数据地址");
    QTest::newRow("03") << 0x03 << "illegal data value" << u("非法数据值");
    QTest::newRow("04") << 0x04 << "server device failure" << u("从站设备故障");
    QTest::newRow("05") << 0x05 << "acknowledge" << u("确认");
    QTest::newRow("06") << 0x06 << "server device busy" << u("从站设备忙");
    QTest::newRow("08") << 0x08 << "memory parity error" << u("存储奇偶性差错");
    QTest::newRow("0A") << 0x0A << "gateway path unavailable" << u("网关路径不可用");
    QTest::newRow("0B") << 0x0B << "gateway target device failed to respond" << u("网关目标设备响应失败");
    // Codes in the gaps of the table and beyond its end share one meaning and have no name.
    QTest::newRow("00") << 0x00 << "unknown exception" << QString();
    QTest::newRow("07") << 0x07 << "unknown exception" << QString();
    QTest::newRow("09") << 0x09 << "unknown exception" << QString();
    QTest::newRow("0C") << 0x0C << "unknown exception" << QString();
    QTest::newRow("FF") << 0xFF << "unknown exception" << QString();
    // The low byte of 0x102 is 02. The lookup must judge the whole number, or this would come back
    // as an illegal data address.
    QTest::newRow("0x102 is no 02") << 0x102 << "unknown exception" << QString();
}

void TestReplyRules::exceptionNames() {
    QFETCH(int, code);
    QFETCH(QString, meaning);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(ExceptionMeaning(code)), meaning);
    // A null pointer stands for a code without a name and is turned into an empty string to match
    // the column.
    const char* n = ExceptionName(code);
    QCOMPARE(n ? QString::fromUtf8(n) : QString(), name);
    // The verdict on an exception reply with that code names its meaning.
    if (code <= 0xFF) {
        // A reply holds the code in one byte, so 0x102 is kept out: cast down, it would become 02
        // and carry the wrong meaning.
        const ByteArray read = f("00 03 00 3C 00 01");
        const ReplyVerdict v = CheckReply(read, ExceptionReply(0, 0x03, static_cast<std::uint8_t>(code)));
        QCOMPARE(v.status, ReplyStatus::Exception);
        QVERIFY2(QString::fromStdString(v.reason).endsWith(meaning), v.reason.c_str());
        // 0A and 0B are the two codes that come from a gateway and not from the module behind it.
        QCOMPARE(IsGatewayException(v), code == 0x0A || code == 0x0B);
    }
}

// The values the module's registers can hold: what tq38ctl flags in an
// answer and what the simulated module refuses to have written.
void TestReplyRules::registerValues_data() {
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("why");   // empty: a value the register can hold
    // Four inputs fill bits 0 to 3, so 0F is the largest value and 10, with bit 4 set, is the
    // first impossible one. The six relays below end at 3F in the same way.
    QTest::newRow("inputs 0F") << 0x0000 << 0x0F << "";
    QTest::newRow("inputs 10") << 0x0000 << 0x10 << "input bits beyond the four inputs";
    // No limit is applied to this register: 300 is accepted although it is above the highest
    // station, 247.
    QTest::newRow("station address 300") << 0x0001 << 300 << "";
    QTest::newRow("relays 3F") << 0x0002 << 0x3F << "";
    QTest::newRow("relays 40") << 0x0002 << 0x40 << "relay bits beyond the six relays";
    QTest::newRow("baud code 11") << 0x0003 << 11 << "";
    // Holding a code and being able to use it are separate questions; this table asks the first,
    // so the unusable code passes.
    QTest::newRow("baud code 8, unusable but held") << 0x0003 << CommandSet::kUnusableRateCode << "";
    QTest::newRow("baud code 12") << 0x0003 << 12 << "a baud code that names no rate";
    QTest::newRow("register 4") << 0x0004 << 7 << "";
    // The single inputs lie at 0028 to 002B and the single relays at 003C to 0041. The rows just
    // past each range, 002C and 0042, take a 2 without complaint, which pins down where the ranges
    // end.
    QTest::newRow("input 1 reads 1") << 0x0028 << 1 << "";
    QTest::newRow("input 4 reads 2") << 0x002B << 2 << "neither 0 nor 1";
    QTest::newRow("after input 4") << 0x002C << 2 << "";
    QTest::newRow("relay 1 reads 2") << 0x003C << 2 << "neither 0 nor 1";
    // The low byte of 0x0100 is 0, so this fails if the rule looks at one byte instead of the
    // whole register.
    QTest::newRow("relay 6 reads 0100") << 0x0041 << 0x100 << "neither 0 nor 1";
    QTest::newRow("after relay 6") << 0x0042 << 2 << "";
}

void TestReplyRules::registerValues() {
    QFETCH(int, reg);
    QFETCH(int, value);
    QFETCH(QString, why);
    QCOMPARE(QString::fromStdString(ImpossibleRegisterValue(unsigned(reg), unsigned(value))), why);
    // The same in a one-register answer, after "register RRRR reads V".
    ByteArray read{0x00, 0x03, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg), 0x00, 0x01};
    // Completes the request in place. For register 003C the bytes so far are 00 03 00 3C 00 01,
    // and the CRC makes them a frame the rules accept as a request.
    FrameCodec::AppendCRC(read);
    const std::string said = ImpossibleValue(read, ReadAnswer(0, {static_cast<std::uint16_t>(value)}));
    // The text for an answer gives the value in decimal, so the row with inputs 10 hex must say
    // "reads 16" and then end with the same reason as the direct call.
    if (why.isEmpty()) QVERIFY2(said.empty(), said.c_str());
    else
        QVERIFY2(QString::fromStdString(said).endsWith(why) &&
                     said.find("reads " + std::to_string(value)) != std::string::npos,
                 said.c_str());
}

// Runs the slots without creating an application object, which is enough as they make plain calls
// and need no event loop. The .moc file is included below because a class with Q_OBJECT defined in
// a .cpp needs its generated code in the same translation unit.
QTEST_APPLESS_MAIN(TestReplyRules)
#include "test_replyrules.moc"
