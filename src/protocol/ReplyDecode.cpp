#include "ReplyDecode.h"

#include "FrameCodec.h"

namespace ReplyDecode {

using namespace CommandSet;

Result Decode(std::int32_t kind, const ByteArray& reply)
{
    Result r;
    if (kind == Detecting || reply.size() < 2 || !FrameCodec::FrameCRCOk(reply))
        return r;
    r.outcome = Outcome::Accepted;
    r.frame = reply;
    if (kind >= Input1 && kind <= Input4) {
        if (auto b = ReplyByte4(reply))
            r.inputFill[static_cast<std::size_t>(kind - Input1)] = *b * 255;
    } else if (kind == AllInputs) {
        for (int n = 1; n <= 4; ++n) {
            if (auto bit = ReplyInputBit(reply, n))
                r.inputFill[static_cast<std::size_t>(n - 1)] = *bit ? 255 : 0;
        }
    } else if (kind == StationAddress) {
        r.stationAddress = ReplyStationAddress(reply);
    } else if (kind == DeviceBaud) {
        r.deviceBaudCode = ReplyByte4(reply);
    } else if (kind >= Relay1 && kind <= Relay6) {
        if (auto b = ReplyByte4(reply))
            r.relayFill[static_cast<std::size_t>(kind - Relay1)] = *b * 255;
    }
    return r;
}

} // namespace ReplyDecode
