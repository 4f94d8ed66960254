// The reply rules on arbitrary requests and replies (the verdict, the echo in
// every mode, stations, impossible values), and against the simulated
// module's own answers.
// Input: byte 0 flags (bit 0: close the request with its CRC, bit 1: answer it
// with the simulated module), bytes 1-6 the request before its CRC (or 1-8 the
// whole request), the rest the reply.
#include "FrameCodec.h"
#include "ReplyRules.h"
#include "SimModule.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace ReplyRules;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_replycheck: %s\n", what);
    __builtin_trap();
}

void checkVerdict(const ByteArray& request, const ByteArray& reply) {
    const ReplyVerdict v = CheckReply(request, reply);
    if (StatusName(v.status)[0] == '?') fail("status without a name");
    if (v.ok() != v.reason.empty()) fail("reason and status disagree");
    const std::size_t want = ExpectedReplyLength(request);
    if (v.status == ReplyStatus::Ok) {
        if (reply.size() != want || !FrameCodec::FrameCRCOk(reply)) fail("accepted a malformed reply");
        if (reply[0] != request[0] || reply[1] != request[1]) fail("accepted another station or function");
        for (std::size_t i = 0; i < 130; ++i) (void)ReplyRegister(reply, i);
    }
    if (v.status == ReplyStatus::Exception) {
        if (reply.size() != 5 || !FrameCodec::FrameCRCOk(reply) || reply[1] != (request[1] | 0x80))
            fail("accepted a bad exception");
        if (v.exceptionCode != reply[2]) fail("exception code");
    }
    if (want != 0 && reply.size() == want && !ReplyComplete(request, reply)) fail("whole reply not complete");
    (void)ReplyRegister(reply, 0);
    (void)ExceptionMeaning(reply.empty() ? 0 : reply[0]);
    if (IsBrokenReply(v.status) == (v.ok() || v.status == ReplyStatus::Exception || v.status == ReplyStatus::NoReply ||
                                    v.status == ReplyStatus::BadRequest))
        fail("broken and sound at once");
    if (LooksLikeOverlappingAnswers(request, reply, v.status) && (!IsBrokenReply(v.status) || reply[0] != request[0]))
        fail("overlapping answers that are not broken ones");
    const std::string impossible = ImpossibleValue(request, reply);
    if (!impossible.empty() && !v.ok()) fail("an impossible value in an answer that fails the check");
}

// Addressed to any station, a request stays a request, and the answer built
// for that station passes the check; another station's does not.
void checkStation(const ByteArray& request, std::uint8_t station) {
    if (!IsRequest(request)) return;
    const ByteArray sent = ForStation(request, station);
    if (!IsRequest(sent) || sent[0] != station) fail("ForStation");
    if (!std::equal(sent.begin() + 1, sent.end() - 2, request.begin() + 1)) fail("ForStation changed the request");
    const std::uint8_t other = static_cast<std::uint8_t>(station + 1);
    const unsigned count = FrameCodec::WordAt(sent, 4);
    if (!IsWriteRequest(sent) && count <= kMaxReadRegisters) {
        const std::vector<std::uint16_t> values(count, 1);
        if (!CheckReply(sent, ReadAnswer(station, values)).ok()) fail("the read answer fails the check");
        if (CheckReply(sent, ReadAnswer(other, values)).status != ReplyStatus::WrongStation)
            fail("another station's answer");
    }
    if (IsWriteRequest(sent) && !CheckReply(sent, WriteAnswer(sent)).ok()) fail("the write answer fails the check");
    const ReplyVerdict e = CheckReply(sent, ExceptionReply(station, sent[1], sent[7]));
    if (e.status != ReplyStatus::Exception || e.exceptionCode != sent[7]) fail("the exception reply");
    if (!ModuleAnswers(0, station) || !ModuleAnswers(station, station)) fail("station rule");
}

// The adapter's echo: only a copy of the request is ever removed, nothing
// else is lost, and a sound answer as it stands is never split.
void checkEcho(const ByteArray& request, const ByteArray& received) {
    for (EchoMode mode : {EchoMode::Detect, EchoMode::Expected, EchoMode::None, EchoMode::IfPresent}) {
        const EchoSplit s = SplitEcho(request, received, mode);
        if (s.missing != (mode == EchoMode::Expected && EchoLength(received, request) == 0)) fail("missing echo");
        if (mode == EchoMode::None && !s.echo.empty()) fail("an echo where none can come");
        if (mode == EchoMode::IfPresent && s.echo.size() != EchoLength(received, request)) fail("a copy left on");
        if (!s.echo.empty() && s.echo != request) fail("removed something other than the request");
        ByteArray joined = s.echo;
        joined.insert(joined.end(), s.answer.begin(), s.answer.end());
        if (joined != received && !(mode == EchoMode::Expected && s.missing && s.answer.empty()))
            fail("bytes lost in the split");
        if (mode == EchoMode::Detect && CheckReply(request, received).ok() && !s.echo.empty())
            fail("a sound answer split");
        (void)ExchangeComplete(request, received, mode);
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    const std::uint8_t flags = data[0];
    ByteArray request;
    std::size_t at;
    if (flags & 1) {
        request.assign(data + 1, data + 7);
        FrameCodec::AppendCRC(request);
        at = 7;
    } else {
        request.assign(data + 1, data + 9);
        at = 9;
    }
    const ByteArray reply(data + at, data + size);
    checkVerdict(request, reply);
    checkEcho(request, reply);
    checkStation(request, reply.empty() ? 0 : reply[0]);

    if (flags & 2) {
        // What the simulated module answers a request is always a proper answer.
        SimModule m(static_cast<std::uint16_t>(flags >> 4), flags >> 2, flags, (flags >> 3) % 12);
        const ByteArray answer = m.handle(request);
        if (!answer.empty()) {
            const ReplyVerdict v = CheckReply(request, answer);
            if (ExpectedReplyLength(request) != 0 && v.status != ReplyStatus::Ok && v.status != ReplyStatus::Exception)
                fail("the module's answer fails the check");
            if (!ReplyComplete(request, answer) && ExpectedReplyLength(request) != 0) fail("module answer incomplete");
            // Behind an echoing adapter: the copy comes off and the answer is the module's, with or without --echo.
            ByteArray heard = request;
            heard.insert(heard.end(), answer.begin(), answer.end());
            for (EchoMode mode : {EchoMode::Detect, EchoMode::Expected, EchoMode::IfPresent}) {
                if (ExpectedReplyLength(request) != 0 && SplitEcho(request, heard, mode).answer != answer)
                    fail("echo + answer not split");
            }
        }
    }
    return 0;
}
