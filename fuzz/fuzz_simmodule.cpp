// The simulated module's request handling on arbitrary frames, several per input
// so that state carries from one request to the next.
// Input: byte 0 seeds the module (address, inputs, relays); then records of
// one length byte and that many frame bytes.
#include "FrameCodec.h"
#include "SimModule.h"

#include <cstdint>
#include <cstdio>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_simmodule: %s\n", what);
    __builtin_trap();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    SimModule m(static_cast<std::uint16_t>(data[0] & 0x3), data[0] >> 4, data[0], data[0] % 12);
    std::size_t at = 1;
    while (at < size) {
        std::size_t len = data[at++];
        if (len == 255) len = 300;   // now and then longer than any frame
        if (len > size - at) len = size - at;
        const ByteArray frame(data + at, data + at + len);
        at += len;

        const bool request = SimModule::startsWithRequest(frame);
        const std::uint16_t before = m.address();
        const ByteArray reply = m.handle(frame);
        if (reply.empty()) {
            if (m.dropReason().empty()) fail("dropped without a reason");
        } else {
            if (!m.dropReason().empty()) fail("answered with a drop reason");
            if (reply.size() < 5 || reply.size() > SimModule::MaxFrame) fail("reply length");
            if (!FrameCodec::FrameCRCOk(reply)) fail("reply CRC");
            if (reply[0] != frame[0]) fail("reply station");
            // A normal reply repeats the function; an exception sets bit 7 on it
            // (a function byte that has bit 7 already keeps it).
            if (reply[1] != frame[1] && reply[1] != (frame[1] | 0x80)) fail("reply function");
            if (reply[1] != frame[1] && reply.size() != 5) fail("exception length");
            if (frame[0] != 0 && frame[0] != before) fail("answered another station");
            if (request && frame.size() == 8 && reply[1] == 0x06 && reply != frame) fail("write not echoed");
        }
        if (m.baudCode() < 0 || m.baudCode() > 11) fail("baud code");
        if (m.inputs() > 0x0F || m.relays() > 0x3F) fail("state bits");
    }
    return 0;
}
