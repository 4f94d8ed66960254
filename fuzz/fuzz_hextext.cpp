// Hex text to bytes and to frames, on arbitrary text.
// Input: byte 0 chooses the delimiter, the rest is the text.
#include "FrameCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <algorithm>
#include <cstdio>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_hextext: %s\n", what);
    __builtin_trap();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::string delimiters[] = {" ", "", ",", "  ", " -", std::string(1, '\0'), "ab"};
    // The 7 must match the number of delimiters: a larger one could index past the array, a
    // smaller one leaves entries untried. Byte 9 gives index 2, the comma.
    const std::string& delimiter = delimiters[data[0] % 7];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    ByteArray bytes;
    bool parsed = false;
    // Rejected text may only raise HexTextError, which leaves parsed false; any other exception
    // escapes and ends the run.
    try {
        bytes = FrameCodec::GetByteArrForHexString(text, delimiter);
        parsed = true;
    } catch (const FrameCodec::HexTextError&) {
    }
    if (parsed && bytes.empty()) fail("parsed text gave no bytes");

    // With the space delimiter: the upper-case text of what was read reads back the same.
    ByteArray payload;
    bool framed = false;
    try {
        payload = FrameCodec::GetByteArrForHexString(text);
        framed = true;
    } catch (const FrameCodec::HexTextError&) {
    }
    ByteArray frame;
    bool frameOk = false;
    try {
        frame = FrameCodec::GetFrameForHexString(text);
        frameOk = true;
    } catch (const FrameCodec::HexTextError&) {
    }
    // Past this check framed stands for both calls, so payload and frame are both filled.
    if (framed != frameOk) fail("frame and bytes disagree on the text");
    if (!framed) return 0;

    const HexText hex = FrameCodec::GetHEXString(payload);
    // Two digits a byte and one separator between bytes: 3 bytes give 8 characters. An empty
    // payload would wrap the right side to a huge number and fail here too.
    if (hex.size() != payload.size() * 3 - 1) fail("hex text length");
    if (FrameCodec::GetByteArrForHexString(hex) != payload) fail("hex text does not read back");

    if (frame.size() != payload.size() + 2) fail("frame length");
    // Reads payload.size() bytes of frame, so the length check has to come first.
    if (!std::equal(payload.begin(), payload.end(), frame.begin())) fail("frame payload");
    if (frame.size() <= FrameCodec::kMaxCheckedFrame && !FrameCodec::FrameCRCOk(frame)) fail("frame fails its own CRC");
    return 0;
}
