/*
 * Sorts the bytes received after a command into an outcome and, for a recognised answer, the
 * values to display. Decode cuts off a leading copy of the sent bytes, then tests what remains in
 * a fixed order: nothing left, too short or bad CRC, exception, the shape the kind expects,
 * anything else. Only the expected shape reaches decodeValues, which fills the slots belonging to
 * that kind. IsProbeAnswer applies the same echo removal and read-answer test to a read request.
 */
#include "ReplyDecode.h"

#include "FrameCodec.h"

#include <algorithm>

namespace ReplyDecode {

using namespace CommandSet;

namespace {

// The standard exception codes the module may send, with their names.
struct ExceptionEntry {
    std::uint8_t code;
    const char* name;
};
constexpr ExceptionEntry kExceptions[] = {
    {0x01, "非法功能"}, {0x02, "非法数据地址"}, {0x03, "非法数据值"}, {0x04, "从站设备故障"}, {0x06, "从站设备忙"},
};

// Byte count of the answer to a one-register read.
constexpr std::uint8_t kOneRegisterBytes = 2;
// Length of an exception reply: station, function | 0x80, code, CRC.
constexpr std::size_t kExceptionLength = 5;

bool isReadKind(std::int32_t kind) {
    return (kind >= Input1 && kind <= Input4) || kind == AllInputs || kind == StationAddress || kind == DeviceBaud ||
           (kind >= Relay1 && kind <= Relay6);
}

// Does rest (the reply without the echo) have the shape kind expects?
bool hasExpectedShape(std::int32_t kind, const ByteArray& rest, const ByteArray& sent) {
    if (isReadKind(kind)) return IsReadAnswer(rest, kOneRegisterBytes);
    // The first copy is already cut off as the echo, so with 8 bytes sent, 8 identical bytes end
    // as EchoOnly in Decode and it takes a second copy, 16 bytes in all, to match here.
    if (kind == LogOnly) return !sent.empty() && rest == sent;   // a write is answered by its echo
    return false;
}

void decodeValues(std::int32_t kind, const ByteArray& reply, Result& r) {
    if (kind >= Input1 && kind <= Input4) {
        // The distance from Input1 is the slot, which needs Input1..Input4 to stay consecutive. A
        // value of 1 becomes 255, and 0 stays 0.
        if (auto b = ReplyByte4(reply)) r.inputFill[static_cast<std::size_t>(kind - Input1)] = *b * 255;
    } else if (kind == AllInputs) {
        for (int n = 1; n <= 4; ++n) {
            if (auto bit = ReplyInputBit(reply, n)) r.inputFill[static_cast<std::size_t>(n - 1)] = *bit ? 255 : 0;
        }
    } else if (kind == StationAddress) {
        r.stationAddress = ReplyStationAddress(reply);
    } else if (kind == DeviceBaud) {
        r.deviceBaudCode = ReplyByte4(reply);
    } else if (kind >= Relay1 && kind <= Relay6) {
        if (auto b = ReplyByte4(reply)) r.relayFill[static_cast<std::size_t>(kind - Relay1)] = *b * 255;
    }
}

}   // namespace

std::size_t EchoLength(const ByteArray& received, const ByteArray& sent) {
    if (sent.empty() || received.size() < sent.size() || !std::equal(sent.begin(), sent.end(), received.begin()))
        return 0;
    return sent.size();
}

bool IsReadAnswer(const ByteArray& frame, std::uint8_t byteCount) {
    return frame.size() == 5u + byteCount && frame[0] == kStation && frame[1] == kFunctionRead &&
           frame[2] == byteCount && FrameCodec::FrameCRCOk(frame);
}

bool IsProbeAnswer(const ByteArray& received, const ByteArray& probe) {
    if (!FrameCodec::IsRequest(probe) || probe[1] != kFunctionRead) return false;
    const unsigned registers = FrameCodec::WordAt(probe, 4);
    // 0x7F registers make 254 bytes, which fits the one-byte count; 0x80 would make 256 and wrap
    // to 0 in the cast below.
    if (registers == 0 || registers > 0x7F) return false;   // no read answer carries that many bytes
    const ByteArray rest(received.begin() + static_cast<std::ptrdiff_t>(EchoLength(received, probe)), received.end());
    return IsReadAnswer(rest, static_cast<std::uint8_t>(2 * registers));
}

const char* ExceptionName(std::uint8_t code) {
    for (const auto& e : kExceptions) {
        if (e.code == code) return e.name;
    }
    return nullptr;
}

Result Decode(std::int32_t kind, const ByteArray& reply, const ByteArray& sent) {
    Result r;
    if (kind == Detecting) return r;
    const std::size_t echo = EchoLength(reply, sent);
    const ByteArray rest(reply.begin() + static_cast<std::ptrdiff_t>(echo), reply.end());
    if (echo != 0 && rest.empty()) {
        r.outcome = Outcome::EchoOnly;
    } else if (rest.size() < 2 || !FrameCodec::FrameCRCOk(rest)) {
        // Leaves before the frame is stored, so a dropped reply carries no bytes to log.
        return r;
    } else if (rest.size() == kExceptionLength && (rest[1] & 0x80) != 0) {
        r.outcome = Outcome::Exception;
        const std::uint8_t code = rest[2];
        r.note = "异常应答: 功能码 " + TwoDigitHex(rest[1] & 0x7F) + ", 异常码 " + TwoDigitHex(code);
        if (const char* name = ExceptionName(code)) r.note += std::string(" (") + name + ")";
    } else if (hasExpectedShape(kind, rest, sent)) {
        r.outcome = Outcome::Decoded;
        // Passes rest and not reply, because values are taken by position: with an 8-byte echo in
        // front, byte 4 of reply would belong to the echo.
        decodeValues(kind, rest, r);
    } else {
        r.outcome = Outcome::Unexpected;
    }
    // The frame keeps the echo in front; echoLength tells where the answer starts in it.
    r.frame = reply;
    r.echoLength = echo;
    return r;
}

}   // namespace ReplyDecode
