// The CRC check on arbitrary bytes and counts.
// Input: bytes 0-1 are the count (16-bit signed, little end first), the rest the data.
#include "FrameCodec.h"

#include <cstdint>
#include <vector>

namespace {

// Table-driven CRC-16/MODBUS, independent of the codec's bitwise one.
std::uint16_t referenceCrc(const std::uint8_t* p, std::size_t n) {
    static std::uint16_t table[256];
    static bool built = false;
    if (!built) {
        for (unsigned i = 0; i < 256; ++i) {
            std::uint16_t c = static_cast<std::uint16_t>(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA001) : static_cast<std::uint16_t>(c >> 1);
            table[i] = c;
        }
        built = true;
    }
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ p[i]) & 0xFF]);
    return crc;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto nums = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[0] | (data[1] << 8)));
    // An exactly sized array, so that any read past its end is caught.
    const ByteArray bytes(data + 2, data + size);

    std::uint8_t lo = 0, hi = 0;
    FrameCodec::GetCRC(bytes, nums, lo, hi);
    std::size_t covered = nums <= 0 ? 0 : static_cast<std::size_t>(nums);
    if (covered > bytes.size()) covered = bytes.size();
    const std::uint16_t want = referenceCrc(bytes.data(), covered);
    if (lo != (want & 0xFF) || hi != (want >> 8)) __builtin_trap();

    const bool ok = FrameCodec::CheckCRC(bytes, nums);
    bool expected = false;
    if (nums >= 3 && static_cast<std::size_t>(nums) <= bytes.size()) {
        const std::size_t n = static_cast<std::size_t>(nums);
        const std::uint16_t c = referenceCrc(bytes.data(), n - 2);
        expected = bytes[n - 2] == (c & 0xFF) && bytes[n - 1] == (c >> 8);
    }
    if (ok != expected) __builtin_trap();

    // Closing the data with its CRC always passes the check.
    if (!bytes.empty() && bytes.size() <= 0x7FFD) {
        ByteArray framed = bytes;
        const std::uint16_t c = referenceCrc(bytes.data(), bytes.size());
        framed.push_back(static_cast<std::uint8_t>(c & 0xFF));
        framed.push_back(static_cast<std::uint8_t>(c >> 8));
        if (!FrameCodec::CheckCRC(framed, static_cast<std::int16_t>(framed.size()))) __builtin_trap();
    }
    return 0;
}
