/*
 * Judges the bytes that come back after an 8-byte read or write request, keeping no state between
 * calls. Callers pass the bytes so far to ExchangeComplete until it reports a whole answer;
 * SplitEcho then separates the adapter's copy of the request, and CheckReply gives a verdict on
 * the rest. ImpossibleValue goes one step further and looks at the register values of an answer
 * that CheckReply found sound. What a port has shown about its echo lives with the caller, which
 * hands it to LearnEcho and stores the result.
 */
#include "ReplyRules.h"

#include "Module.h"

#include <algorithm>
#include <cstdio>

namespace ReplyRules {

namespace {

using FrameCodec::FrameCRCOk;

// The size 9 is also part of the return type of Exceptions(), so adding an entry means changing
// both, here and in the header.
constexpr std::array<ExceptionEntry, 9> kExceptions = {{
    {IllegalFunction, "illegal function", "非法功能"},
    {IllegalDataAddress, "illegal data address", "非法数据地址"},
    {IllegalDataValue, "illegal data value", "非法数据值"},
    {ServerDeviceFailure, "server device failure", "从站设备故障"},
    {Acknowledge, "acknowledge", "确认"},
    {ServerDeviceBusy, "server device busy", "从站设备忙"},
    {MemoryParityError, "memory parity error", "存储奇偶性差错"},
    {GatewayPathUnavailable, "gateway path unavailable", "网关路径不可用"},
    {GatewayTargetFailed, "gateway target device failed to respond", "网关目标设备响应失败"},
}};

// Returns a pointer into the constant table, valid for the whole run, or nullptr for a code
// without an entry, such as 07 or 09.
const ExceptionEntry* findException(int code) {
    for (const auto& e : kExceptions) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

std::string hex2(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

// bytes are the first bytes of head (or all of it).
bool isStartOf(const ByteArray& bytes, const ByteArray& head) {
    // The size test must come first: it keeps std::equal from reading past the end of head. Empty
    // bytes count as a start of anything, so "nothing received yet" is treated like a partial
    // copy.
    return bytes.size() <= head.size() && std::equal(bytes.begin(), bytes.end(), head.begin());
}

// n must not exceed bytes.size(). The callers pass 0 or a length EchoLength has just matched.
ByteArray after(const ByteArray& bytes, std::size_t n) {
    return ByteArray(bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end());
}

ReplyVerdict verdict(ReplyStatus s, std::string reason, int code = 0) {
    ReplyVerdict v;
    v.status = s;
    v.reason = std::move(reason);
    v.exceptionCode = code;
    return v;
}

std::string stationReason(std::uint8_t got, std::uint8_t asked) {
    return "answer from station " + std::to_string(got) + ", asked station " + std::to_string(asked);
}

}   // namespace

// --- Shapes -----------------------------------------------------------------

bool IsWriteRequest(const ByteArray& request) { return request.size() > 1 && request[1] == Module::kFunctionWrite; }

ByteArray ReadAnswer(std::uint8_t station, const std::vector<std::uint16_t>& values) {
    // The byte count is a single byte, so values may hold at most 127 entries (254 bytes); 128
    // would wrap to 0.
    ByteArray r{station, Module::kFunctionRead, static_cast<std::uint8_t>(values.size() * 2)};
    for (std::uint16_t v : values) {
        r.push_back(static_cast<std::uint8_t>(v >> 8));
        r.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    FrameCodec::AppendCRC(r);
    return r;
}

ByteArray WriteAnswer(const ByteArray& request) { return request; }

ByteArray ExceptionReply(std::uint8_t station, std::uint8_t function, std::uint8_t code) {
    ByteArray r{station, static_cast<std::uint8_t>(function | kExceptionFlag), code};
    FrameCodec::AppendCRC(r);
    return r;
}

bool HasExceptionShape(const ByteArray& frame) {
    return frame.size() == kExceptionLength && (frame[1] & kExceptionFlag) != 0;
}

namespace {

// An exception reply's length in that framing.
std::size_t exceptionLength(Framing f) { return kExceptionLength - 2 + CrcLength(f); }

// The length is 5 with a CRC and 3 without. Testing it first also ensures that frame[1] exists.
bool hasExceptionShape(const ByteArray& frame, Framing f) {
    return frame.size() == exceptionLength(f) && (frame[1] & kExceptionFlag) != 0;
}

// An Mbap frame passes untested because it has no CRC; FrameCRCOk would take its last two data
// bytes for one.
bool crcOk(const ByteArray& frame, Framing f) { return f == Framing::Mbap || FrameCRCOk(frame); }

}   // namespace

bool IsReadAnswer(const ByteArray& frame, std::uint8_t byteCount) {
    // 5 stands for station, function, byte count and two CRC bytes, so a byte count of 10 needs 15
    // bytes in all.
    return frame.size() == 5u + byteCount && frame[0] == Module::kStation &&
           frame[1] == Module::kFunctionRead && frame[2] == byteCount && FrameCRCOk(frame);
}

// --- Exception codes --------------------------------------------------------

const std::array<ExceptionEntry, 9>& Exceptions() { return kExceptions; }

std::string ExceptionMeaning(int code) {
    const ExceptionEntry* e = findException(code);
    return e ? e->meaning : "unknown exception";
}

const char* ExceptionName(int code) {
    const ExceptionEntry* e = findException(code);
    return e ? e->name : nullptr;
}

// --- Completeness and the verdict -------------------------------------------

const char* StatusName(ReplyStatus s) {
    switch (s) {
    case ReplyStatus::Ok: return "ok";
    case ReplyStatus::NoReply: return "no-reply";
    case ReplyStatus::Exception: return "exception";
    case ReplyStatus::WrongLength: return "wrong-length";
    case ReplyStatus::BadCrc: return "bad-crc";
    case ReplyStatus::WrongStation: return "wrong-station";
    case ReplyStatus::WrongFunction: return "wrong-function";
    case ReplyStatus::WrongByteCount: return "wrong-byte-count";
    case ReplyStatus::EchoMismatch: return "echo-mismatch";
    case ReplyStatus::BadRequest: return "bad-request";
    case ReplyStatus::NoEcho: return "no-echo";
    }
    return "?";
}

std::size_t ExpectedReplyLength(const ByteArray& request, Framing framing) {
    if (!IsRequest(request)) return 0;
    // Both branches first give the length with a CRC, and the return line exchanges those two
    // bytes for what the framing has. A read of six registers gives 5 + 12 = 17, or 15 in Mbap; a
    // write gives 8, or 6.
    const std::size_t rtu = IsWriteRequest(request) ? request.size() : ReadAnswerLength(FrameCodec::WordAt(request, 4));
    return rtu - 2 + CrcLength(framing);
}

std::size_t CompleteReplyLength(const ByteArray& request, const ByteArray& received, Framing framing) {
    const std::size_t exception = exceptionLength(framing);
    // Exceptions are looked for before the normal length, since they are usually shorter: a
    // refused six-register read is whole at 5 bytes and would otherwise be waited on until 17.
    // Bytes beyond the answer are tolerated here, while CheckReply insists on the exact length.
    if (received.size() >= exception && (received[1] & kExceptionFlag) != 0) return exception;
    const std::size_t want = ExpectedReplyLength(request, framing);
    return want != 0 && received.size() >= want ? want : 0;
}

bool ReplyComplete(const ByteArray& request, const ByteArray& received, Framing framing) {
    return CompleteReplyLength(request, received, framing) != 0;
}

ReplyVerdict CheckReply(const ByteArray& request, const ByteArray& reply, Framing framing) {
    // Must come first: the station and function bytes read below exist only in a valid request.
    if (!IsRequest(request)) return verdict(ReplyStatus::BadRequest, "the request is not a valid 03/06 frame");
    const std::size_t want = ExpectedReplyLength(request, framing);
    const std::uint8_t station = request[0];
    const std::uint8_t function = request[1];

    if (reply.empty()) return verdict(ReplyStatus::NoReply, "no answer");

    // Taken before the length test, which would report a refusal as WrongLength. Within the branch
    // the CRC is tested before the fields, so that a damaged station byte is reported as BadCrc
    // and not as another station's answer.
    if (hasExceptionShape(reply, framing)) {
        if (!crcOk(reply, framing)) return verdict(ReplyStatus::BadCrc, "exception reply with a bad CRC");
        if (reply[0] != station) return verdict(ReplyStatus::WrongStation, stationReason(reply[0], station));
        if (reply[1] != (function | kExceptionFlag))
            return verdict(ReplyStatus::WrongFunction, "exception for function " + hex2(reply[1] & ~kExceptionFlag) +
                                                           ", sent function " + hex2(function));
        const int code = reply[2];
        return verdict(ReplyStatus::Exception, "exception " + hex2(code) + ": " + ExceptionMeaning(code), code);
    }

    // Besides judging the length, this makes the indexing below valid: want is at least 3 in
    // either framing, so reply[0] to reply[2] exist.
    if (reply.size() != want)
        return verdict(ReplyStatus::WrongLength,
                       std::string(reply.size() < want ? "incomplete answer: " : "answer too long: ") +
                           std::to_string(reply.size()) + " bytes, expected " + std::to_string(want));
    if (!crcOk(reply, framing)) return verdict(ReplyStatus::BadCrc, "bad CRC");
    if (reply[0] != station) return verdict(ReplyStatus::WrongStation, stationReason(reply[0], station));
    if (reply[1] != function)
        return verdict(ReplyStatus::WrongFunction,
                       "function " + hex2(reply[1]) + " in the answer, sent " + hex2(function));
    if (!IsWriteRequest(request)) {
        // For six registers this is 17 - 3 - 2 = 12, or 15 - 3 - 0 = 12 without a CRC. The
        // comparison is made in full width, so a request for 128 registers (256 bytes) can match
        // no one-byte count.
        const std::size_t byteCount = want - 3 - CrcLength(framing);
        if (reply[2] != byteCount)
            return verdict(ReplyStatus::WrongByteCount,
                           "byte count " + std::to_string(reply[2]) + ", expected " + std::to_string(byteCount));
    } else if (!std::equal(reply.begin(), reply.end(), WriteAnswer(request).begin())) {
        // The same length as the answer in this framing: the request's bytes before its CRC, or with it.
        return verdict(ReplyStatus::EchoMismatch, "the echo differs from the request");
    }
    return verdict(ReplyStatus::Ok, std::string());
}

bool IsGatewayException(const ReplyVerdict& v) {
    return v.status == ReplyStatus::Exception &&
           (v.exceptionCode == GatewayPathUnavailable || v.exceptionCode == GatewayTargetFailed);
}

// Defined by exclusion: a status added to the enum counts as broken unless it is listed here.
bool IsBrokenReply(ReplyStatus s) {
    return s != ReplyStatus::Ok && s != ReplyStatus::NoReply && s != ReplyStatus::Exception &&
           s != ReplyStatus::BadRequest && s != ReplyStatus::NoEcho;
}

bool LooksLikeOverlappingAnswers(const ByteArray& request, const ByteArray& reply, ReplyStatus s) {
    // The length is the one with a CRC. For a five-register read, a broken reply of 15 to 18 bytes
    // qualifies.
    const std::size_t want = ExpectedReplyLength(request);
    return IsBrokenReply(s) && want != 0 && !reply.empty() && reply[0] == request[0] && reply.size() >= want &&
           reply.size() <= want + 3;
}

// --- The adapter's echo -----------------------------------------------------

std::size_t EchoLength(const ByteArray& received, const ByteArray& request) {
    if (request.empty() || received.size() < request.size() ||
        !std::equal(request.begin(), request.end(), received.begin()))
        return 0;
    return request.size();
}

EchoSplit SplitEcho(const ByteArray& request, const ByteArray& received, EchoMode mode) {
    EchoSplit split;
    // copy is the request's length or 0. In IfPresent mode nothing below changes remove, so a copy
    // found here is simply cut off.
    const std::size_t copy = mode == EchoMode::None ? 0 : EchoLength(received, request);
    bool remove = copy != 0;
    if (mode == EchoMode::Expected && copy == 0) {
        split.missing = true;
        // Leaves the answer empty, so CheckReply reports NoReply for a cut-off echo instead of a
        // reply of wrong length.
        if (isStartOf(received, request)) return split;
    } else if (mode == EchoMode::Detect && copy != 0) {
        // The bytes are first judged as they stand. For a one-register read, 8 bytes of copy and 7
        // of answer make 15, which fails as a whole, so the copy is removed and 7 remain.
        remove = !CheckReply(request, received).ok() && (!IsWriteRequest(request) || received.size() > copy);
    }
    if (remove) split.echo = request;
    split.answer = after(received, remove ? copy : 0);
    return split;
}

bool AwaitAnswerBehindCopy(PortEcho known, const ByteArray& request, const ByteArray& received) {
    // Reads need no such case: their answers have an odd length, 5 + 2n, so eight bytes equal to
    // the request cannot be one.
    return known != PortEcho::None && IsWriteRequest(request) && received == request;
}

PortEcho LearnEcho(PortEcho known, const ByteArray& request, const ByteArray& received, std::size_t echoLength,
                   bool soundAnswer) {
    // Must precede the echoLength test: a lone copy may have been set aside as an echo, and would
    // then wrongly settle the port as Echoes.
    if (IsWriteRequest(request) && received == request) return known;   // the lone copy: either of the two
    // An echo overrides even None, while None is reached only from Unknown, so a later answer
    // without an echo does not undo Echoes.
    if (echoLength > 0) return PortEcho::Echoes;
    if (known == PortEcho::Unknown && soundAnswer) return PortEcho::None;
    return known;
}

bool ExchangeComplete(const ByteArray& request, const ByteArray& received, EchoMode mode) {
    if (mode == EchoMode::None) return ReplyComplete(request, received);
    if (!request.empty() && isStartOf(received, request)) {
        // Perhaps the echo, perhaps the answer: wait for more, unless it is a whole sound answer.
        if (mode == EchoMode::Expected) return false;
        // Length alone is not enough. The answer to a one-register read has 7 bytes, so the first
        // 7 bytes of the 8-byte echo would already look whole; CheckReply tells the two apart.
        return ReplyComplete(request, received) && CheckReply(request, received).ok();
    }
    return ReplyComplete(request, SplitEcho(request, received, mode).answer);
}

bool IsProbeAnswer(const ByteArray& received, const ByteArray& probe) {
    if (!IsRequest(probe) || probe[1] != Module::kFunctionRead) return false;
    const unsigned registers = FrameCodec::WordAt(probe, 4);
    if (registers == 0 || registers > kMaxReadRegisters) return false;   // no read answer carries that many
    // Without a leading copy EchoLength gives 0 and everything received is judged: 15 bytes for a
    // five-register probe, 23 with the copy ahead.
    const ByteArray answer = after(received, EchoLength(received, probe));
    return CheckReply(probe, answer).ok() && ImpossibleValue(probe, answer).empty();
}

// --- Stations ---------------------------------------------------------------

ByteArray ForStation(const ByteArray& request, int station) {
    // A shorter frame has no station byte left once two CRC bytes are taken off, so it is returned
    // unchanged.
    if (request.size() < 3) return request;
    // The old CRC covers the old station byte, so it is dropped here and computed afresh after the
    // change.
    ByteArray frame(request.begin(), request.end() - 2);
    frame[0] = static_cast<std::uint8_t>(station);
    FrameCodec::AppendCRC(frame);
    return frame;
}

// --- The module's registers -------------------------------------------------

bool IsOnOffRegister(unsigned reg) { return Module::InputOf(reg) != 0 || Module::RelayOf(reg) != 0; }

std::string ImpossibleRegisterValue(unsigned reg, unsigned value) {
    // Comparing with > suffices because the inputs occupy the lowest bits: 16 in register 0 is
    // already a fifth input. The relays work alike, with 64 as the first value too large.
    if (reg == Module::kRegInputs && value > Module::kAllInputs) return "input bits beyond the four inputs";
    if (reg == Module::kRegRelays && value > Module::kAllRelays) return "relay bits beyond the six relays";
    if (reg == Module::kRegDeviceBaud && value >= Module::kDeviceRates.size()) return "a baud code that names no rate";
    if (IsOnOffRegister(reg) && value > 1) return "neither 0 nor 1";
    return std::string();
}

std::string ImpossibleValue(const ByteArray& request, const ByteArray& reply, Framing framing) {
    // An empty result also comes back for a write or an unsound reply, so it does not prove an
    // answer good; IsProbeAnswer therefore asks CheckReply as well.
    if (!IsRequest(request) || request[1] != Module::kFunctionRead || !CheckReply(request, reply, framing).ok())
        return std::string();
    const unsigned first = FrameCodec::WordAt(request, 2);
    const unsigned count = FrameCodec::WordAt(request, 4);
    // Registers are examined in address order and only the first impossible value is reported.
    for (unsigned i = 0; i < count; ++i) {
        const unsigned reg = first + i;
        const unsigned v = ReplyRegister(reply, i, CrcLength(framing));
        const std::string why = ImpossibleRegisterValue(reg, v);
        if (why.empty()) continue;
        char at[8];
        std::snprintf(at, sizeof at, "%04X", reg & 0xFFFF);
        const std::string what = "register " + std::string(at) + " reads " + std::to_string(v);
        // "register 0028 reads 2, neither 0 nor 1"; "register 0000 reads 16: input bits beyond ...".
        return what + (IsOnOffRegister(reg) ? ", " : ": ") + why;
    }
    return std::string();
}

}   // namespace ReplyRules
