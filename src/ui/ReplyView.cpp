#include "ReplyView.h"

#include "FrameCodec.h"
#include "ReplyRules.h"

namespace ReplyView {

using namespace CommandSet;

namespace {

// Both range tests need the input kinds and the relay kinds to be numbered consecutively;
// decodeValues() relies on the same order when it subtracts the first kind to get a slot.
bool isReadKind(std::int32_t kind) {
    return (kind >= Input1 && kind <= Input4) || kind == AllInputs || kind == StationAddress || kind == DeviceBaud ||
           (kind >= Relay1 && kind <= Relay6);
}

// The request a reply of kind answers: a read kind's own request (the window
// sends it for no other kind), at the station of the frame sent last; for the
// other kinds the frame sent last.
ByteArray requestOf(std::int32_t kind, const ByteArray& sent) {
    if (isReadKind(kind)) {
        for (const CommandEntry& e : Commands())
            if (e.replyKind == kind) return FrameForStation(e.requestText, sent.empty() ? 0 : sent[0]);
    }
    return sent;
}

// The lamp's fill for a state byte: 0 off, 1 on.
int fill(std::uint8_t state) { return state * kLampOn; }

void decodeValues(std::int32_t kind, const ByteArray& reply, Result& r) {
    if (kind >= Input1 && kind <= Input4) {
        if (auto b = ReplyByte4(reply)) r.inputFill[static_cast<std::size_t>(kind - Input1)] = fill(*b);
    } else if (kind == AllInputs) {
        for (int n = 1; n <= 4; ++n) {
            if (auto bit = ReplyInputBit(reply, n))
                r.inputFill[static_cast<std::size_t>(n - 1)] = *bit ? kLampOn : kLampOff;
        }
    } else if (kind == StationAddress) {
        r.stationAddress = ReplyStationAddress(reply);
    } else if (kind == DeviceBaud) {
        r.deviceBaudCode = ReplyByte4(reply);
    } else if (kind >= Relay1 && kind <= Relay6) {
        if (auto b = ReplyByte4(reply)) r.relayFill[static_cast<std::size_t>(kind - Relay1)] = fill(*b);
    }
}

// The relays a confirmed write has set: a relay's register, or the relays' mask.
void decodeWrite(const ByteArray& sent, Result& r) {
    if (!ReplyRules::IsWriteRequest(sent)) return;
    const unsigned reg = FrameCodec::WordAt(sent, 2);
    const unsigned value = FrameCodec::WordAt(sent, 4);
    if (!ReplyRules::ImpossibleRegisterValue(reg, value).empty()) return;
    if (const int n = Module::RelayOf(reg))
        r.relayFill[static_cast<std::size_t>(n - 1)] = value ? kLampOn : kLampOff;
    else if (reg == Module::kRegRelays)
        for (int n = 0; n < Module::kRelayCount; ++n)
            r.relayFill[static_cast<std::size_t>(n)] = (value >> n) & 1u ? kLampOn : kLampOff;
}

}   // namespace

Result Decode(std::int32_t kind, const ByteArray& reply, const ByteArray& sent, ReplyRules::EchoMode echo,
              ReplyRules::Framing framing) {
    Result r;
    if (kind == Detecting) return r;
    const bool rtu = framing == ReplyRules::Framing::Rtu;
    const ReplyRules::EchoSplit split = ReplyRules::SplitEcho(sent, reply, rtu ? echo : ReplyRules::EchoMode::None);
    const ByteArray& rest = split.answer;
    const ByteArray request = requestOf(kind, sent);
    if (!split.echo.empty() && rest.empty()) {
        r.outcome = Outcome::EchoOnly;
        r.verdict = ReplyRules::CheckReply(request, {});
        r.verdict.reason = "only the adapter's echo of the request";
    } else if (rest.size() < 2 || (rtu && !FrameCodec::FrameCRCOk(rest))) {
        r.verdict = ReplyRules::CheckReply(request, rest, framing);
        return r;   // a failed CRC test leaves no trace
    } else {
        // The one verdict tq38ctl gives too, shown the window's way.
        r.verdict = ReplyRules::CheckReply(request, rest, framing);
        const ReplyRules::ReplyVerdict& v = r.verdict;
        if (v.status == ReplyRules::ReplyStatus::Exception) {
            r.outcome = Outcome::Exception;
            r.exceptionFunction = rest[1] & ~ReplyRules::kExceptionFlag;
            r.exceptionCode = rest[2];
        } else if (v.ok() && !ReplyRules::ImpossibleValue(request, rest, framing).empty()) {
            r.outcome = Outcome::Unexpected;   // a value the module cannot hold is no lamp state
        } else if (v.ok() && (isReadKind(kind) || kind == LogOnly)) {
            r.outcome = Outcome::Decoded;
            decodeValues(kind, rest, r);
            if (kind == LogOnly) decodeWrite(request, r);
        } else {
            r.outcome = Outcome::Unexpected;
        }
    }
    r.frame = reply;
    r.echoLength = split.echo.size();
    return r;
}

}   // namespace ReplyView
