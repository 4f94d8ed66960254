// The window's reply decoding (ReplyDecode) for every reply kind on arbitrary
// bytes: fewer than two bytes or a failed CRC test drop the reply; an accepted
// reply is applied by kind through the command set's reply layouts, each value
// only when its bytes are present, and then logged as hex text.
// Input: byte 0 picks the kind, the rest is the reply as GetData returns it.
#include "CommandSet.h"
#include "FrameCodec.h"
#include "ReplyDecode.h"

#include <cstdint>
#include <cstdio>

using namespace CommandSet;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_reply: %s\n", what);
    __builtin_trap();
}

const std::int32_t kKinds[] = {Detecting, LogOnly, Input1, Input2, Input3, Input4, AllInputs,
                               StationAddress, DeviceBaud, Relay1, Relay2, Relay3, Relay4, Relay5,
                               Relay6, 1, 7, 8, 17, -2, 0x7FFFFFFF};
constexpr int kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

struct Window {
    int in[4] = {0x404040, 0x404040, 0x404040, 0x404040};
    int ry[6] = {0x404040, 0x404040, 0x404040, 0x404040, 0x404040, 0x404040};
    long address = -1;
    int baudIndex = -1;
    int logLines = 0;
};

// Applies the shipped decoding as the window does; true when the reply was
// accepted (and so logged).
bool process(std::int32_t kind, const ByteArray& reply, Window& w) {
    const ReplyDecode::Result r = ReplyDecode::Decode(kind, reply);
    if (!r.accepted()) {
        if (!r.frame.empty()) fail("dropped reply kept its bytes");
        return false;
    }
    if (kind == Detecting || reply.size() < 2 || !FrameCodec::FrameCRCOk(reply)) fail("accepted a bad reply");
    for (std::size_t i = 0; i < 4; ++i)
        if (r.inputFill[i]) w.in[i] = *r.inputFill[i];
    for (std::size_t i = 0; i < 6; ++i)
        if (r.relayFill[i]) w.ry[i] = *r.relayFill[i];
    if (r.stationAddress) w.address = *r.stationAddress;
    if (r.deviceBaudCode && *r.deviceBaudCode < static_cast<int>(DeviceBaudList().size())) w.baudIndex = *r.deviceBaudCode;
    const HexText log = FrameCodec::GetHEXString(r.frame);
    if (log.size() != reply.size() * 3 - 1) fail("log line length");
    ++w.logLines;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::int32_t kind = kKinds[data[0] % kKindCount];
    const ByteArray reply(data + 1, data + size);

    Window w;
    const bool accepted = process(kind, reply, w);
    if (!accepted && w.logLines != 0) fail("dropped reply left a trace");

    // The reply layouts agree with the bytes.
    const bool has4 = reply.size() >= 5;
    const auto b4 = ReplyByte4(reply);
    if (b4.has_value() != has4 || (has4 && *b4 != reply[4])) fail("byte 4");
    const auto a = ReplyStationAddress(reply);
    if (a.has_value() != has4 || (has4 && *a != reply[3] * 256 + reply[4])) fail("station address");
    for (int n = -1; n <= 6; ++n) {
        const auto bit = ReplyInputBit(reply, n);
        const bool valid = has4 && n >= 1 && n <= 4;
        if (bit.has_value() != valid || (valid && *bit != (((reply[4] >> (n - 1)) & 1) != 0))) fail("input bit");
    }

    // What an accepted reply may change.
    for (int i = 0; i < 4; ++i)
        if (w.in[i] != 0x404040 && w.in[i] % 255 != 0) fail("input colour");
    for (int i = 0; i < 6; ++i)
        if (w.ry[i] != 0x404040 && w.ry[i] % 255 != 0) fail("relay colour");
    if (w.baudIndex >= 12) fail("baud index outside the list");
    if (w.address > 65535) fail("address above 16 bits");
    if (accepted && kind != AllInputs && !(kind >= Input1 && kind <= Input4) && kind != StationAddress &&
        kind != DeviceBaud && !(kind >= Relay1 && kind <= Relay6)) {
        for (int i = 0; i < 4; ++i) if (w.in[i] != 0x404040) fail("log-only reply changed an input");
        for (int i = 0; i < 6; ++i) if (w.ry[i] != 0x404040) fail("log-only reply changed a relay");
        if (w.address != -1 || w.baudIndex != -1) fail("log-only reply changed a field");
    }
    return 0;
}
