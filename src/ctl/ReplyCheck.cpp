/*
 * Judges the bytes that came back for a request and decides when enough of them have arrived.
 * While bytes are coming in, ExchangeComplete sets an adapter's echo aside through SplitEcho and
 * asks ReplyComplete about the rest; CheckReply then turns the answer part into one verdict. The
 * remaining helpers word that verdict, classify it, or look inside a sound answer for values that
 * cannot be. Nothing is kept between calls, so the received bytes must be passed whole each time,
 * not just the newest ones.
 */
#include "ReplyCheck.h"

#include "CommandSet.h"
#include "FrameCodec.h"

#include <algorithm>
#include <cstdio>

namespace ctl {

namespace {

using FrameCodec::FrameCRCOk;
using FrameCodec::IsRequest;

std::string hex2(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

// The size test comes first because std::equal walks the whole of head and would run past a
// shorter bytes. An empty head matches anything, so SplitEcho rules out an empty request itself.
bool startsWith(const ByteArray& bytes, const ByteArray& head) {
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

// bytes are the first bytes of head (or all of it).
bool isStartOf(const ByteArray& bytes, const ByteArray& head) {
    // Empty bytes count as a start too, which keeps ExchangeComplete waiting while nothing has
    // arrived.
    return bytes.size() <= head.size() && std::equal(bytes.begin(), bytes.end(), head.begin());
}

ReplyVerdict verdict(ReplyStatus s, std::string reason, int code = 0) {
    ReplyVerdict v;
    v.status = s;
    v.reason = std::move(reason);
    v.exceptionCode = code;
    return v;
}

}   // namespace

// Looks at the function byte alone; length and CRC are left to IsRequest.
bool IsWriteRequest(const ByteArray& request) { return request.size() > 1 && request[1] == 0x06; }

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
    // Reached only by a value outside the enumeration. With no default label, a compiler can warn
    // when a new status lacks its name.
    return "?";
}

std::string ExceptionMeaning(int code) {
    switch (code) {
    case 0x01: return "illegal function";
    case 0x02: return "illegal data address";
    case 0x03: return "illegal data value";
    case 0x04: return "server device failure";
    case 0x05: return "acknowledge";
    case 0x06: return "server device busy";
    case 0x08: return "memory parity error";
    case 0x0A: return "gateway path unavailable";
    case 0x0B: return "gateway target device failed to respond";
    default: return "unknown exception";
    }
}

bool IsGatewayException(const ReplyVerdict& v) {
    return v.status == ReplyStatus::Exception && (v.exceptionCode == 0x0A || v.exceptionCode == 0x0B);
}

// Any code other than 0A gets the wording for 0B, so test the verdict with IsGatewayException
// before calling this.
std::string GatewayExceptionText(int code, int station) {
    const std::string head = "the gateway answered exception " + hex2(code) + " (" + ExceptionMeaning(code) + "): ";
    const std::string st = std::to_string(station);
    if (code == 0x0A)
        return head + "it has no path to unit " + st + "; fix: check that the gateway routes unit " + st +
               " to the module's serial line, and --station";
    return head + "no module answered station " + st +
           " on the gateway's serial line; fix: check --station, that the gateway's line runs at the module's "
           "rate, the wiring and the module's power";
}

std::size_t ExpectedReplyLength(const ByteArray& request) {
    if (!IsRequest(request)) return 0;
    if (request[1] == 0x06) return 8;
    // The register count is sent high byte first. Bytes 00 02 give 2, so the reply is 5 + 2 x 2 =
    // 9 bytes.
    const unsigned count = static_cast<unsigned>(request[4] << 8 | request[5]);
    return 5 + 2 * static_cast<std::size_t>(count);
}

bool ReplyComplete(const ByteArray& request, const ByteArray& received) {
    const std::size_t want = ExpectedReplyLength(request);
    if (want != 0 && received.size() >= want) return true;
    // An exception is shorter than a normal reply, so waiting for the expected length would never
    // end. This also works when the request is invalid and want is 0.
    return received.size() >= 5 && (received[1] & 0x80) != 0;
}

ReplyVerdict CheckReply(const ByteArray& request, const ByteArray& reply) {
    if (!IsRequest(request)) return verdict(ReplyStatus::BadRequest, "the request is not a valid 03/06 frame");
    const std::size_t want = ExpectedReplyLength(request);
    const std::uint8_t station = request[0];
    const std::uint8_t function = request[1];

    if (reply.empty()) return verdict(ReplyStatus::NoReply, "no answer");

    // Exceptions are sorted out before the length check, which would otherwise report their five
    // bytes as an incomplete answer.
    if (reply.size() == 5 && (reply[1] & 0x80) != 0) {
        // The CRC goes first: in a damaged frame the station and function bytes mean nothing, and
        // blaming them would mislead.
        if (!FrameCRCOk(reply)) return verdict(ReplyStatus::BadCrc, "exception reply with a bad CRC");
        if (reply[0] != station)
            return verdict(ReplyStatus::WrongStation, "answer from station " + std::to_string(reply[0]) +
                                                          ", asked station " + std::to_string(station));
        // An exception repeats the function with bit 7 set: 03 comes back as 83, 06 as 86.
        if (reply[1] != (function | 0x80))
            return verdict(ReplyStatus::WrongFunction,
                           "exception for function " + hex2(reply[1] & 0x7F) + ", sent function " + hex2(function));
        const int code = reply[2];
        return verdict(ReplyStatus::Exception, "exception " + hex2(code) + ": " + ExceptionMeaning(code), code);
    }

    if (reply.size() != want)
        return verdict(ReplyStatus::WrongLength,
                       std::string(reply.size() < want ? "incomplete answer: " : "answer too long: ") +
                           std::to_string(reply.size()) + " bytes, expected " + std::to_string(want));
    if (!FrameCRCOk(reply)) return verdict(ReplyStatus::BadCrc, "bad CRC");
    if (reply[0] != station)
        return verdict(ReplyStatus::WrongStation, "answer from station " + std::to_string(reply[0]) +
                                                      ", asked station " + std::to_string(station));
    if (reply[1] != function)
        return verdict(ReplyStatus::WrongFunction,
                       "function " + hex2(reply[1]) + " in the answer, sent " + hex2(function));
    if (function == 0x03) {
        // want - 5 is the data part alone, 2 x count: for two registers want is 9 and the byte
        // count must be 4.
        if (reply[2] != want - 5)
            return verdict(ReplyStatus::WrongByteCount,
                           "byte count " + std::to_string(reply[2]) + ", expected " + std::to_string(want - 5));
    } else {
        // Bytes 2 to 5 are the register address and the value. Station, function and CRC have
        // passed by now, so these four settle whether the echo is exact.
        for (std::size_t i = 2; i < 6; ++i) {
            if (reply[i] != request[i]) return verdict(ReplyStatus::EchoMismatch, "the echo differs from the request");
        }
    }
    return verdict(ReplyStatus::Ok, std::string());
}

EchoSplit SplitEcho(const ByteArray& request, const ByteArray& received, EchoMode mode) {
    EchoSplit split;
    if (mode == EchoMode::None) {
        split.answer = received;
        return split;
    }
    const bool copyFirst = !request.empty() && startsWith(received, request);
    if (mode == EchoMode::Expected) {
        if (copyFirst) {
            split.echo = request;
            split.answer.assign(received.begin() + static_cast<std::ptrdiff_t>(request.size()), received.end());
        } else {
            // If what came is merely the beginning of the echo, answer stays empty, so a cut-off
            // echo is not judged as a module's reply. Anything else is handed on whole.
            split.missing = true;
            if (!isStartOf(received, request)) split.answer = received;
        }
        return split;
    }
    // CheckReply goes first because a sound read answer can begin with the same bytes as its
    // request and must not be cut. For a write, eight bytes equal to the request pass as the
    // answer; sixteen bytes fail on length, so the first eight become the echo and the last eight
    // the answer.
    if (copyFirst && !CheckReply(request, received).ok() &&
        (!IsWriteRequest(request) || received.size() > request.size())) {
        split.echo = request;
        split.answer.assign(received.begin() + static_cast<std::ptrdiff_t>(request.size()), received.end());
    } else {
        split.answer = received;
    }
    return split;
}

bool ExchangeComplete(const ByteArray& request, const ByteArray& received, EchoMode mode) {
    if (mode == EchoMode::None) return ReplyComplete(request, received);
    // Holds for no bytes, for part of a copy and for exactly one full copy; once more bytes follow
    // the copy, the last line decides.
    if (!request.empty() && isStartOf(received, request)) {
        // Perhaps the echo, perhaps the answer: wait for more, unless it is a whole sound answer.
        if (mode == EchoMode::Expected) return false;
        // Length alone is not enough here. A read of one register expects 7 bytes, which the first
        // 7 of an 8-byte echo also reach; CheckReply tells the two apart.
        return ReplyComplete(request, received) && CheckReply(request, received).ok();
    }
    return ReplyComplete(request, SplitEcho(request, received, mode).answer);
}

ByteArray ForStation(const ByteArray& request, int station) {
    // Too short to hold a station byte and a two-byte CRC, so it goes back unchanged; the size - 2
    // below relies on this.
    if (request.size() < 3) return request;
    ByteArray frame = request;
    frame[0] = static_cast<std::uint8_t>(station);
    std::uint8_t lo = 0, hi = 0;
    // The CRC covers everything but its own last two bytes, so it is computed after the station
    // byte is replaced. It is stored low byte first.
    FrameCodec::GetCRC(frame, static_cast<std::int16_t>(frame.size() - 2), lo, hi);
    frame[frame.size() - 2] = lo;
    frame[frame.size() - 1] = hi;
    return frame;
}

std::string ImpossibleValue(const ByteArray& request, const ByteArray& reply) {
    // Values are judged only in a sound read answer. An empty result therefore also covers writes
    // and broken replies, and does not prove that the values are plausible.
    if (!IsRequest(request) || request[1] != 0x03 || !CheckReply(request, reply).ok()) return std::string();
    const unsigned first = static_cast<unsigned>(request[2] << 8 | request[3]);
    const unsigned count = static_cast<unsigned>(request[4] << 8 | request[5]);
    for (unsigned i = 0; i < count; ++i) {
        // The limits belong to register addresses, not to positions in the reply: in a read
        // starting at 0002, value i = 1 is register 0003.
        const unsigned reg = first + i;
        const unsigned v = ReplyRegister(reply, i);
        char at[8];
        std::snprintf(at, sizeof at, "%04X", reg & 0xFFFF);
        const std::string what = "register " + std::string(at) + " reads " + std::to_string(v);
        // Four inputs fill bits 0 to 3, so 0F is the highest possible value and 10 is already
        // refused. The six relays below end at 3F in the same way.
        if (reg == 0x0000 && v > 0x0F) return what + ": input bits beyond the four inputs";
        if (reg == 0x0002 && v > 0x3F) return what + ": relay bits beyond the six relays";
        // The code is an index into kDeviceRates, so the highest valid one is size() - 1.
        if (reg == 0x0003 && v >= CommandSet::kDeviceRates.size()) return what + ": a baud code that names no rate";
        if (((reg >= 0x0028 && reg <= 0x002B) || (reg >= 0x003C && reg <= 0x0041)) && v > 1)
            return what + ", neither 0 nor 1";
    }
    return std::string();
}

// Defined by exclusion: a status added to the enumeration counts as broken unless it is listed
// here.
bool IsBrokenReply(ReplyStatus s) {
    return s != ReplyStatus::Ok && s != ReplyStatus::NoReply && s != ReplyStatus::Exception &&
           s != ReplyStatus::BadRequest && s != ReplyStatus::NoEcho;
}

bool LooksLikeOverlappingAnswers(const ByteArray& request, const ByteArray& reply, ReplyStatus s) {
    const std::size_t want = ExpectedReplyLength(request);
    // The want test must precede request[0]: a nonzero want proves that the request is a valid
    // frame and not empty. For a read of two registers, replies of 9 to 12 bytes qualify.
    return IsBrokenReply(s) && want != 0 && !reply.empty() && reply[0] == request[0] && reply.size() >= want &&
           reply.size() <= want + 3;
}

}   // namespace ctl
