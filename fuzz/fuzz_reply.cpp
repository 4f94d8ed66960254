// The window's view of a reply (ReplyView) for every reply kind on arbitrary
// bytes, with and without the echo of an RS-485 adapter ahead of them, and the
// reply rules' test for the module's answer to the search's probe.
// Input: byte 0 picks the kind (bits 0-5), whether the frame just sent is put
// ahead of the reply as an adapter's echo (bit 7) and whether nothing was sent
// (bit 6); the rest is the reply as GetData returns it. The frame just sent is
// the request of the kind's command (relay 1 on for the other kinds).
#include "CommandSet.h"
#include "FrameCodec.h"
#include "Module.h"
#include "ReplyRules.h"
#include "ReplyView.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

using namespace CommandSet;
using ReplyView::Outcome;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_reply: %s\n", what);
    __builtin_trap();
}

const std::int32_t kKinds[] = {Detecting,      LogOnly,    Input1, Input2, Input3, Input4, AllInputs,
                               StationAddress, DeviceBaud, Relay1, Relay2, Relay3, Relay4, Relay5,
                               Relay6,         1,          7,      8,      17,     -2,     0x7FFFFFFF};
constexpr int kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

bool isReadKind(std::int32_t k) {
    return (k >= Input1 && k <= Input4) || k == AllInputs || k == StationAddress || k == DeviceBaud ||
           (k >= Relay1 && k <= Relay6);
}

// The frame sent before a reply of kind kKinds[i], built once.
const ByteArray& requestFor(int i) {
    static const auto frames = [] {
        std::array<ByteArray, kKindCount> f;
        for (int k = 0; k < kKindCount; ++k) {
            const char* text = Entry(Command::Relay1On).requestText;
            for (const auto& e : Commands())
                if (e.replyKind == kKinds[k] && kKinds[k] != Detecting) text = e.requestText;
            f[static_cast<std::size_t>(k)] = FrameCodec::GetFrameForHexString(text);
        }
        return f;
    }();
    return frames[static_cast<std::size_t>(i)];
}

struct Window {
    int in[4] = {0x404040, 0x404040, 0x404040, 0x404040};
    int ry[6] = {0x404040, 0x404040, 0x404040, 0x404040, 0x404040, 0x404040};
    long address = -1;
    int baudIndex = -1;
    int logLines = 0;
};

bool sameValues(const ReplyView::Result& a, const ReplyView::Result& b) {
    return a.inputFill == b.inputFill && a.relayFill == b.relayFill && a.stationAddress == b.stationAddress &&
           a.deviceBaudCode == b.deviceBaudCode;
}

bool hasValues(const ReplyView::Result& r) {
    for (const auto& v : r.inputFill)
        if (v) return true;
    for (const auto& v : r.relayFill)
        if (v) return true;
    return r.stationAddress || r.deviceBaudCode;
}

// Applies the shipped decoding as the window does; returns the result.
ReplyView::Result process(std::int32_t kind, const ByteArray& reply, const ByteArray& sent, Window& w) {
    const ReplyView::Result r = ReplyView::Decode(kind, reply, sent);
    if (!r.logged()) {
        if (!r.frame.empty() || r.exceptionCode >= 0 || hasValues(r)) fail("dropped reply kept something");
        return r;
    }
    for (std::size_t i = 0; i < 4; ++i)
        if (r.inputFill[i]) w.in[i] = *r.inputFill[i];
    for (std::size_t i = 0; i < 6; ++i)
        if (r.relayFill[i]) w.ry[i] = *r.relayFill[i];
    if (r.stationAddress) w.address = *r.stationAddress;
    if (r.deviceBaudCode && *r.deviceBaudCode < static_cast<int>(DeviceBaudList().size()))
        w.baudIndex = *r.deviceBaudCode;
    const HexText log = FrameCodec::GetHEXString(r.frame);
    if (log.size() != reply.size() * 3 - 1) fail("log line length");
    ++w.logLines;
    if (r.outcome == Outcome::Exception) ++w.logLines;   // the exception line
    return r;
}

// The shape checks, written out independently of the shipped code.
bool readAnswer(const ByteArray& f, unsigned byteCount) {
    return f.size() == 5 + byteCount && f[0] == 0x00 && f[1] == 0x03 && f[2] == byteCount && FrameCodec::FrameCRCOk(f);
}

// Whether a read's one register holds a value the module can have: a relay
// or an input 0 or 1, the inputs' mask four bits, a baud code one of the
// eleven rates' (0-11); the station address any.
bool possibleValue(std::int32_t kind, const ByteArray& answer) {
    const unsigned value = answer[3] * 256u + answer[4];
    if ((kind >= Relay1 && kind <= Relay6) || (kind >= Input1 && kind <= Input4)) return value <= 1;
    if (kind == AllInputs) return value <= 0x0F;
    if (kind == DeviceBaud) return value < 12;
    return true;
}

void checkShape(std::int32_t kind, const ByteArray& reply, const ByteArray& sent, const ByteArray& request,
                const ReplyView::Result& r) {
    const bool echoed =
        !sent.empty() && reply.size() >= sent.size() && std::memcmp(reply.data(), sent.data(), sent.size()) == 0;
    const std::size_t echo = echoed ? sent.size() : 0;
    if (ReplyRules::EchoLength(reply, sent) != echo) fail("echo length");
    const ByteArray rest(reply.begin() + static_cast<std::ptrdiff_t>(echo), reply.end());
    const bool valid = rest.size() >= 3 && FrameCodec::FrameCRCOk(rest);
    // An exception reply to the request the reply answers: its station, its function with bit 7 set.
    const bool exception = valid && rest.size() == 5 && (rest[1] & 0x80) != 0 && request.size() == 8 &&
                           rest[0] == request[0] && rest[1] == (request[1] | 0x80);

    Outcome want = Outcome::Dropped;
    if (kind == Detecting) want = Outcome::Dropped;
    else if (echoed && rest.empty()) want = Outcome::EchoOnly;
    else if (!valid) want = Outcome::Dropped;
    else if (exception) want = Outcome::Exception;
    else if (isReadKind(kind) ? readAnswer(rest, 2) && possibleValue(kind, rest)
                              : (kind == LogOnly && !sent.empty() && rest == sent))
        want = Outcome::Decoded;
    else want = Outcome::Unexpected;
    if (r.outcome != want) fail("outcome");

    if (r.logged()) {
        if (r.frame != reply) fail("the monitor does not show everything received");
        if (r.echoLength != echo) fail("echo length of the result");
    }
    // Only a reply of the expected shape changes a control.
    if (hasValues(r) && r.outcome != Outcome::Decoded) fail("values from a reply of the wrong shape");
    if (r.outcome == Outcome::Decoded && isReadKind(kind)) {
        const int b4 = rest[4];
        if (kind >= Relay1 && kind <= Relay6 && r.relayFill[kind - Relay1] != b4 * 255) fail("relay value");
        if (kind >= Input1 && kind <= Input4 && r.inputFill[kind - Input1] != b4 * 255) fail("input value");
        if (kind == StationAddress && r.stationAddress != rest[3] * 256 + b4) fail("address value");
        if (kind == DeviceBaud && r.deviceBaudCode != b4) fail("baud value");
        if (kind == AllInputs)
            for (int n = 0; n < 4; ++n)
                if (r.inputFill[n] != (((b4 >> n) & 1) ? 255 : 0)) fail("input bit value");
    }

    // An exception reply names its function and code, and nothing else does.
    if (r.outcome == Outcome::Exception) {
        const int c = rest[2];
        const bool standard = (c >= 1 && c <= 6) || c == 8 || c == 0x0A || c == 0x0B;
        if ((ReplyRules::ExceptionName(rest[2]) != nullptr) != standard) fail("exception table");
        if (r.exceptionFunction != (rest[1] & 0x7F) || r.exceptionCode != c) fail("exception function and code");
    } else if (r.exceptionFunction >= 0 || r.exceptionCode >= 0) {
        fail("an exception's codes without an exception");
    }
}

void checkProbeAnswer(const ByteArray& reply) {
    static const ByteArray probe = FrameCodec::GetFrameForHexString(Entry(Command::Probe).requestText);
    const bool echoed = reply.size() >= probe.size() && std::memcmp(reply.data(), probe.data(), probe.size()) == 0;
    const ByteArray rest(reply.begin() + (echoed ? static_cast<std::ptrdiff_t>(probe.size()) : 0), reply.end());
    // Five registers, none holding a value the module cannot have: the inputs'
    // mask, the relays' mask, a baud code.
    const bool possible = rest.size() == 15 && rest[3] == 0 && rest[4] <= 0x0F && rest[7] == 0 && rest[8] <= 0x3F &&
                          rest[9] == 0 && rest[10] < 12;
    if (ReplyRules::IsProbeAnswer(reply, probe) != (readAnswer(rest, 10) && possible)) fail("probe answer");
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int kindIndex = (data[0] & 0x3F) % kKindCount;
    const std::int32_t kind = kKinds[kindIndex];
    const ByteArray sent = (data[0] & 0x40) ? ByteArray{} : requestFor(kindIndex);
    ByteArray reply(data + 1, data + size);
    if (data[0] & 0x80) reply.insert(reply.begin(), sent.begin(), sent.end());

    Window w;
    const ReplyView::Result r = process(kind, reply, sent, w);
    if (!r.logged() && w.logLines != 0) fail("dropped reply left a trace");
    // The request a reply is judged against: a read kind's own, else the frame sent.
    const ByteArray request = isReadKind(kind) ? requestFor(kindIndex) : sent;
    checkShape(kind, reply, sent, request, r);

    // An echo ahead of a reply changes nothing but the monitor line: the rest
    // decodes as it would alone (reads only: the other kinds judge the reply
    // against the frame sent itself).
    const std::size_t echo = ReplyRules::EchoLength(reply, sent);
    if (echo != 0 && echo < reply.size() && isReadKind(kind)) {
        const ByteArray rest(reply.begin() + static_cast<std::ptrdiff_t>(echo), reply.end());
        const ReplyView::Result alone = ReplyView::Decode(kind, rest, ByteArray{});
        if (alone.outcome != r.outcome || !sameValues(alone, r) || alone.exceptionCode != r.exceptionCode)
            fail("echo changed the decoding");
    }
    checkProbeAnswer(reply);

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

    // What a decoded reply may change.
    for (int i = 0; i < 4; ++i)
        if (w.in[i] != 0x404040 && w.in[i] % 255 != 0) fail("input colour");
    for (int i = 0; i < 6; ++i)
        if (w.ry[i] != 0x404040 && w.ry[i] % 255 != 0) fail("relay colour");
    if (w.baudIndex >= 12) fail("baud index outside the list");
    if (w.address > 65535) fail("address above 16 bits");
    if (!isReadKind(kind)) {
        for (int i = 0; i < 4; ++i)
            if (w.in[i] != 0x404040) fail("log-only reply changed an input");
        // A write's confirmation (the module's copy of it) lights what was
        // written: relay n, or every relay of the relays' register; nothing else.
        int want[6] = {0x404040, 0x404040, 0x404040, 0x404040, 0x404040, 0x404040};
        if (r.outcome == Outcome::Decoded && kind == LogOnly && sent.size() == 8 && sent[1] == 0x06) {
            const unsigned reg = sent[2] * 256u + sent[3];
            const unsigned value = sent[4] * 256u + sent[5];
            if (const int n = Module::RelayOf(reg); n >= 1 && n <= 6 && value <= 1) want[n - 1] = value ? 255 : 0;
            if (reg == Module::kRegRelays && value <= 0x3F)
                for (int n = 0; n < 6; ++n) want[n] = ((value >> n) & 1) ? 255 : 0;
        }
        for (int i = 0; i < 6; ++i)
            if (w.ry[i] != want[i]) fail("log-only reply changed a relay");
        if (w.address != -1 || w.baudIndex != -1) fail("log-only reply changed a field");
    }
    return 0;
}
