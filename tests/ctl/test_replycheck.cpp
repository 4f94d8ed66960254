// Reply checking: the verdict on every kind of answer to 03 and 06 requests.
#include "FrameCodec.h"
#include "ReplyCheck.h"

#include <QtTest>

using ctl::ReplyStatus;
// Makes the enum usable as a column type of the test tables, whose cells are stored by meta type.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ReplyStatus)

namespace {

// Turns a payload in hex into a whole frame by appending its CRC: the 5 bytes of "00 03 02 00 01"
// become 7. Rows built with it have a valid CRC, so a bad verdict must come from something else.
ByteArray f(const char* payload) { return FrameCodec::GetFrameForHexString(payload); }
// Takes the bytes just as written, without adding a CRC; used for frames that are cut short or
// carry a wrong one.
ByteArray raw(const char* text) { return FrameCodec::GetByteArrForHexString(text); }

}   // namespace

// The tests work on bytes in memory, with no port or process involved. They cover the verdict on a
// finished answer, the length to wait for, the moment an answer is whole, and the removal of an
// adapter's echo before the check.
class TestReplyCheck : public QObject {
    Q_OBJECT
private slots:
    void verdict_data();
    void verdict();
    void expectedLength_data();
    void expectedLength();
    void complete_data();
    void complete();
    void registers();
    void randomReplies();
    void echo_data();
    void echo();
};

// Each bad row differs from a good answer in the one respect under test, so the rows also fix
// which check speaks. The exception code is 0 unless the status is Exception, and an empty
// reasonHas goes with Ok only.
void TestReplyCheck::verdict_data() {
    QTest::addColumn<ByteArray>("request");
    QTest::addColumn<ByteArray>("reply");
    QTest::addColumn<ReplyStatus>("status");
    QTest::addColumn<int>("exception");
    QTest::addColumn<QString>("reasonHas");

    const ByteArray read = f("00 03 00 3C 00 01");
    const ByteArray probe = f("00 03 00 00 00 05");
    const ByteArray write = f("00 06 00 3c 00 01");
    QTest::newRow("read ok") << read << f("00 03 02 00 01") << ReplyStatus::Ok << 0 << "";
    // Five registers make 10 data bytes, hence byte count 0A and a frame of 3 + 10 + 2 = 15 bytes.
    QTest::newRow("probe ok") << probe << f("00 03 0A 00 05 00 01 00 00 00 05 00 00") << ReplyStatus::Ok << 0 << "";
    QTest::newRow("write echo") << write << write << ReplyStatus::Ok << 0 << "";
    QTest::newRow("nothing") << read << ByteArray{} << ReplyStatus::NoReply << 0 << "no answer";
    const ByteArray whole = f("00 03 02 00 01");
    QTest::newRow("incomplete") << read << ByteArray(whole.begin(), whole.begin() + 4) << ReplyStatus::WrongLength << 0
                                << "incomplete";
    QTest::newRow("too long") << read << f("00 03 04 00 01 00 00") << ReplyStatus::WrongLength << 0 << "too long";
    // A valid frame of 7 bytes that would satisfy a request for one register. It fails because the
    // length is derived from the request, not from the reply's own byte count.
    QTest::newRow("probe answered with one register")
        << probe << f("00 03 02 00 05") << ReplyStatus::WrongLength << 0 << "expected 15";
    QTest::newRow("bad crc") << read << raw("00 03 02 00 01 44 45") << ReplyStatus::BadCrc << 0 << "CRC";
    // The right CRC of this payload is 85 84. With the two bytes exchanged the frame must fail,
    // which pins the order on the wire.
    QTest::newRow("crc swapped") << read << raw("00 03 02 00 00 84 85") << ReplyStatus::BadCrc << 0 << "CRC";
    QTest::newRow("other station") << read << f("01 03 02 00 01") << ReplyStatus::WrongStation << 0 << "station 1";
    QTest::newRow("function 04") << read << f("00 04 02 00 01") << ReplyStatus::WrongFunction << 0 << "04";
    // Both functions have 8 bytes here and the CRC is valid, so neither length nor checksum can
    // catch this; only the function byte differs.
    QTest::newRow("write answered as read")
        << write << f("00 03 00 3C 00 01") << ReplyStatus::WrongFunction << 0 << "function 03";
    // The frame has the 7 bytes expected and a valid CRC, but its byte count says 3 where one
    // register needs 2. The count has to be checked apart from the length.
    QTest::newRow("byte count") << read << f("00 03 03 00 01") << ReplyStatus::WrongByteCount << 0 << "byte count 3";
    QTest::newRow("echo of another register")
        << write << f("00 06 00 3D 00 01") << ReplyStatus::EchoMismatch << 0 << "echo";
    QTest::newRow("echo of another value")
        << write << f("00 06 00 3C 00 00") << ReplyStatus::EchoMismatch << 0 << "echo";
    // An exception answers with the request's function plus 80 hex, so 83 belongs to 03. Its 5
    // bytes are shorter than the 7 of a normal answer and must not be reported as a wrong length.
    QTest::newRow("exception 02") << read << f("00 83 02") << ReplyStatus::Exception << 2 << "illegal data address";
    QTest::newRow("exception 04 to a write")
        << write << f("00 86 04") << ReplyStatus::Exception << 4 << "server device failure";
    // With a bad CRC the code byte cannot be relied on, so the verdict is BadCrc and the exception
    // code stays 0, though the reason still mentions the exception.
    QTest::newRow("exception, bad crc") << read << raw("00 83 02 00 00") << ReplyStatus::BadCrc << 0 << "exception";
    // 86 is the exception to a 06, which was not asked. It counts as a wrong function, and the
    // code 02 is not passed on.
    QTest::newRow("exception for another function")
        << read << f("00 86 02") << ReplyStatus::WrongFunction << 0 << "function 06";
    QTest::newRow("exception from another station")
        << read << f("05 83 02") << ReplyStatus::WrongStation << 0 << "station 5";
    // The reply is faultless; the request has a wrong CRC. The request is judged first, because
    // what to expect is derived from it.
    QTest::newRow("request not a frame") << raw("00 03 00 3C 00 01 00 00") << f("00 03 02 00 01")
                                         << ReplyStatus::BadRequest << 0 << "request";
    // Here the request is a valid frame and the reply equals it, but function 10 is not one the
    // check handles, so equality must not pass as a write's confirmation.
    QTest::newRow("request function 10") << f("00 10 00 3C 00 01") << f("00 10 00 3C 00 01") << ReplyStatus::BadRequest
                                         << 0 << "request";
}

void TestReplyCheck::verdict() {
    QFETCH(ByteArray, request);
    QFETCH(ByteArray, reply);
    QFETCH(ReplyStatus, status);
    QFETCH(int, exception);
    QFETCH(QString, reasonHas);
    const ctl::ReplyVerdict v = ctl::CheckReply(request, reply);
    QCOMPARE(v.status, status);
    // ok() is compared with the status in every row, so the shortcut cannot drift from the enum.
    QCOMPARE(v.ok(), status == ReplyStatus::Ok);
    QCOMPARE(v.exceptionCode, exception);
    if (reasonHas.isEmpty()) QVERIFY(v.reason.empty());
    else QVERIFY2(QString::fromStdString(v.reason).contains(reasonHas), v.reason.c_str());
}

// A read answers with 3 header bytes, 2 per register and 2 of CRC: 7 for one register, 15 for
// five. A write is answered by its own 8 bytes. A request that is no valid frame gives 0, meaning
// no length can be told.
void TestReplyCheck::expectedLength_data() {
    QTest::addColumn<ByteArray>("request");
    QTest::addColumn<int>("length");
    QTest::newRow("read one") << f("00 03 00 01 00 01") << 7;
    QTest::newRow("probe") << f("00 03 00 00 00 05") << 15;
    QTest::newRow("write") << f("00 06 00 01 01 2C") << 8;
    QTest::newRow("bad crc") << raw("00 03 00 01 00 01 00 00") << 0;
    QTest::newRow("short") << raw("00 03 00") << 0;
}

void TestReplyCheck::expectedLength() {
    QFETCH(ByteArray, request);
    QFETCH(int, length);
    QCOMPARE(int(ctl::ExpectedReplyLength(request)), length);
}

void TestReplyCheck::complete_data() {
    QTest::addColumn<ByteArray>("received");
    QTest::addColumn<bool>("complete");
    QTest::newRow("nothing") << ByteArray{} << false;
    QTest::newRow("six of seven") << raw("00 03 02 00 01 44") << false;
    QTest::newRow("seven") << f("00 03 02 00 01") << true;
    // An exception is whole at 5 bytes although the request calls for 7; without this case a
    // reader would wait out its timeout on each exception. The last row has 5 bytes too, but no 80
    // hex bit in its function, so more must come.
    QTest::newRow("exception of five") << f("00 83 02") << true;
    QTest::newRow("exception, four so far") << raw("00 83 02 C0") << false;
    QTest::newRow("five plain bytes") << raw("00 03 02 00 01") << false;
}

void TestReplyCheck::complete() {
    QFETCH(ByteArray, received);
    QFETCH(bool, complete);
    QCOMPARE(ctl::ReplyComplete(f("00 03 00 3C 00 01"), received), complete);
}

void TestReplyCheck::registers() {
    // Registers are sent high byte first: 01 2C is 1 * 256 + 44 = 300, and 00 05 is 5.
    const ByteArray r = f("00 03 04 01 2C 00 05");
    QCOMPARE(int(ctl::ReplyRegister(r, 0)), 300);
    QCOMPARE(int(ctl::ReplyRegister(r, 1)), 5);
    QCOMPARE(int(ctl::ReplyRegister(r, 2)), 0);   // beyond the values: 0, never a read past the end
}

// The seed is fixed, so each run sees the same 50000 replies and a failure can be repeated.
void TestReplyCheck::randomReplies() {
    // Arbitrary bytes never pass unless they are exactly a well-formed answer.
    QRandomGenerator rng(38);
    const ByteArray requests[] = {f("00 03 00 3C 00 01"), f("00 03 00 00 00 05"), f("00 06 00 01 01 2C")};
    int accepted = 0;
    for (int i = 0; i < 50000; ++i) {
        const ByteArray& req = requests[i % 3];
        // Lengths run from 0 to 19, which takes in the 5 of an exception, the 7, 8 and 15 that
        // these requests expect, and sizes too short for any frame.
        ByteArray reply(rng.bounded(20));
        for (auto& b : reply) b = static_cast<std::uint8_t>(rng.bounded(256));
        // The steps of 3 for the request and 4 for this branch share no factor, so each request
        // gets such replies: i = 0, 4 and 8 fall on requests 0, 1 and 2. The size test keeps
        // reply[1] in range and leaves at least one byte under the CRC.
        if (i % 4 == 0 && reply.size() > 2) {   // often a plausible header with a valid CRC
            reply[0] = 0;
            reply[1] = req[1];
            reply.resize(reply.size() - 2);
            std::uint8_t lo = 0, hi = 0;
            // The CRC is taken after the last two bytes are cut off and goes back low byte first,
            // so the reply keeps its length and passes the CRC check.
            FrameCodec::GetCRC(reply, static_cast<std::int16_t>(reply.size()), lo, hi);
            reply.push_back(lo);
            reply.push_back(hi);
        }
        const ctl::ReplyVerdict v = ctl::CheckReply(req, reply);
        if (v.ok()) {
            ++accepted;
            QCOMPARE(reply.size(), ctl::ExpectedReplyLength(req));
            QVERIFY(FrameCodec::FrameCRCOk(reply));
            QCOMPARE(reply[0], req[0]);
            QCOMPARE(reply[1], req[1]);
        } else {
            QVERIFY(!v.reason.empty());
        }
        // One register needs 3 + 2 + 2 = 7 bytes. A shorter reply must read as 0, whatever the
        // verdict on it was.
        QVERIFY(ctl::ReplyRegister(reply, 0) == 0 || reply.size() >= 7);
    }
    // The count is only printed. How many replies happen to pass is no condition of the test.
    qInfo("accepted %d of 50000 random replies", accepted);
}

// The adapter's echo: what is removed, what is left for the check, and when
// the exchange is whole, with and without --echo.
void TestReplyCheck::echo_data() {
    QTest::addColumn<ByteArray>("request");
    QTest::addColumn<ByteArray>("received");
    QTest::addColumn<bool>("expected");   // --echo
    QTest::addColumn<bool>("echoRemoved");
    // Means that --echo was given but the received bytes do not begin with the whole request.
    // Without --echo it stays false.
    QTest::addColumn<bool>("missing");
    QTest::addColumn<ByteArray>("answer");
    QTest::addColumn<bool>("complete");

    const ByteArray read = f("00 03 00 3C 00 01");
    const ByteArray readAnswer = f("00 03 02 00 01");
    const ByteArray write = f("00 06 00 3C 00 01");
    const ByteArray exception = f("00 83 02");
    const auto cat = [](ByteArray a, const ByteArray& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const ByteArray head(read.begin(), read.begin() + 5);
    const ByteArray none;

    // Without --echo.
    QTest::newRow("plain answer") << read << readAnswer << false << false << false << readAnswer << true;
    QTest::newRow("read: echo + answer") << read << cat(read, readAnswer) << false << true << false << readAnswer
                                         << true;
    QTest::newRow("read: echo + half the answer")
        << read << cat(read, ByteArray(readAnswer.begin(), readAnswer.begin() + 3)) << false << true << false
        << ByteArray(readAnswer.begin(), readAnswer.begin() + 3) << false;
    QTest::newRow("read: only the echo (waits)") << read << read << false << true << false << none << false;
    // Five of the request's 8 bytes may still grow into an echo or turn out to be noise. Nothing
    // is removed yet, and the exchange goes on waiting.
    QTest::newRow("read: part of the echo (waits)") << read << head << false << false << false << head << false;
    QTest::newRow("read: echo + exception")
        << read << cat(read, exception) << false << true << false << exception << true;
    // A write's confirmation has the same bytes as its echo. When no echo is announced, a single
    // copy is taken as the answer; two copies, as in the next row, are echo and answer.
    QTest::newRow("write: answer equal to the request") << write << write << false << false << false << write << true;
    QTest::newRow("write: echo + answer") << write << cat(write, write) << false << true << false << write << true;
    QTest::newRow("write: echo + exception")
        << write << cat(write, f("00 86 02")) << false << true << false << f("00 86 02") << true;
    QTest::newRow("noise, no echo") << read << raw("FF 00") << false << false << false << raw("FF 00") << false;
    QTest::newRow("nothing") << read << none << false << false << false << none << false;

    // With --echo.
    QTest::newRow("--echo: echo + answer")
        << read << cat(read, readAnswer) << true << true << false << readAnswer << true;
    QTest::newRow("--echo: only the echo (waits)") << read << read << true << true << false << none << false;
    // The same 8 bytes as in the plain write above, read the other way: with --echo the first copy
    // is the echo, so the answer is still to come.
    QTest::newRow("--echo: write's echo alone confirms nothing")
        << write << write << true << true << false << none << false;
    QTest::newRow("--echo: write's echo + answer")
        << write << cat(write, write) << true << true << false << write << true;
    // The answer is kept and the exchange counts as whole although the echo is missing, so the
    // caller can report this without waiting for more.
    QTest::newRow("--echo: echo missing, answer alone")
        << read << readAnswer << true << false << true << readAnswer << true;
    QTest::newRow("--echo: part of the echo") << read << head << true << false << true << none << false;
    // Only one echo is taken off. The second stays in front of the answer, and these 15 bytes are
    // more than the 7 expected, so waiting ends and the check gets to see them.
    QTest::newRow("--echo: two echoes + answer (one removed)")
        << read << cat(cat(read, read), readAnswer) << true << true << false << cat(read, readAnswer) << true;
    QTest::newRow("--echo: nothing") << read << none << true << false << true << none << false;
}

void TestReplyCheck::echo() {
    QFETCH(ByteArray, request);
    QFETCH(ByteArray, received);
    QFETCH(bool, expected);
    QFETCH(bool, echoRemoved);
    QFETCH(bool, missing);
    QFETCH(ByteArray, answer);
    QFETCH(bool, complete);
    const ctl::EchoMode mode = expected ? ctl::EchoMode::Expected : ctl::EchoMode::Detect;
    const ctl::EchoSplit split = ctl::SplitEcho(request, received, mode);
    // The removed part is either the whole request or nothing; part of an echo is never reported
    // as one.
    QCOMPARE(split.echo, echoRemoved ? request : ByteArray());
    QCOMPARE(split.missing, missing);
    QCOMPARE(split.answer, answer);
    QCOMPARE(ctl::ExchangeComplete(request, received, mode), complete);
}

QTEST_APPLESS_MAIN(TestReplyCheck)
#include "test_replycheck.moc"
