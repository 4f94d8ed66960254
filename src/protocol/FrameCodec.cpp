/*
 * Turns hex text into bytes and back, and computes, appends and checks the CRC of frames. Every
 * CRC here comes from crcOver, so built and checked frames follow the same rule. The functions
 * keep no state between calls. Parsing reports malformed text by throwing HexTextError, whereas
 * the frame checks answer false.
 */
#include "FrameCodec.h"

#include "Module.h"

#include <cstddef>

namespace FrameCodec {

namespace {

// Number of leading elements that may be read: Nums, but never past the array.
std::size_t coveredCount(const ByteArray& Data, std::int16_t Nums) {
    // Negative counts must go before the cast, which would turn them into huge sizes.
    if (Nums <= 0) return 0;
    const auto n = static_cast<std::size_t>(Nums);
    return n < Data.size() ? n : Data.size();
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::uint8_t parseGroup(const std::string& group) {
    if (group.empty()) throw HexTextError("empty hex group");
    unsigned value = 0;
    for (char c : group) {
        const int d = hexDigitValue(c);
        if (d < 0) throw HexTextError("not a hex digit in group \"" + group + "\"");
        value = value * 16 + static_cast<unsigned>(d);
        // Testing after each digit keeps value from overflowing however long the group is. Leading
        // zeros and single digits pass: "003C" gives 60 and "7" gives 7.
        if (value > 0xFF) throw HexTextError("hex group above FF: \"" + group + "\"");
    }
    return static_cast<std::uint8_t>(value);
}

// CRC-16/MODBUS over the first n elements, bit by bit.
void crcOver(const ByteArray& Data, std::size_t n, std::uint8_t& crcL, std::uint8_t& crcH) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= Data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The reflected form handles the lowest bit first, hence the right shift and the
            // polynomial 0xA001.
            if (crc & 1u) crc = static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u);
            else crc = static_cast<std::uint16_t>(crc >> 1);
        }
    }
    // A CRC of 0x4B37 splits into low 0x37 and high 0x4B.
    crcL = static_cast<std::uint8_t>(crc % 256);
    crcH = static_cast<std::uint8_t>(crc / 256);
}

}   // namespace

void GetCRC(const ByteArray& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH) {
    crcOver(Data, coveredCount(Data, Nums), crcL, crcH);
}

bool CheckCRC(const ByteArray& Data, std::int16_t Nums) {
    if (Nums < 3) return false;
    // A count beyond the array cannot describe a frame held in it.
    if (static_cast<std::size_t>(Nums) > Data.size()) return false;
    std::uint8_t lo = 0, hi = 0;
    // For Nums = 8 the CRC covers bytes 0 to 5 and is compared with bytes 6 and 7.
    GetCRC(Data, static_cast<std::int16_t>(Nums - 2), lo, hi);
    return lo == Data[static_cast<std::size_t>(Nums) - 2] && hi == Data[static_cast<std::size_t>(Nums) - 1];
}

HexText GetHEXString(const ByteArray& bData) noexcept {
    static const char digits[] = "0123456789ABCDEF";
    try {
        HexText out;
        if (bData.empty()) return out;
        out.reserve(bData.size() * 3);
        for (std::size_t i = 0; i < bData.size(); ++i) {
            if (i) out.push_back(' ');
            out.push_back(digits[bData[i] >> 4]);
            out.push_back(digits[bData[i] & 0x0F]);
        }
        return out;
    } catch (...) {
        // A failed allocation would end the program if it left this noexcept function, so it
        // yields an empty text instead.
        return HexText();
    }
}

ByteArray GetByteArrForHexString(const std::string& inHexString, const std::string& Delimiter) {
    // Only spaces are trimmed; a tab or line end stays in its group and makes parseGroup throw.
    const auto first = inHexString.find_first_not_of(' ');
    if (first == std::string::npos) throw HexTextError("empty hex text");
    const auto last = inHexString.find_last_not_of(' ');
    const std::string text = inHexString.substr(first, last - first + 1);

    ByteArray out;
    if (Delimiter.empty()) {
        // No delimiter to split at: the whole text is one group.
        out.push_back(parseGroup(text));
        return out;
    }
    std::size_t start = 0;
    for (;;) {
        // Two delimiters in a row leave an empty group between them, which parseGroup refuses, so
        // "00  06" with two spaces throws.
        const auto pos = text.find(Delimiter, start);
        if (pos == std::string::npos) {
            out.push_back(parseGroup(text.substr(start)));
            break;
        }
        out.push_back(parseGroup(text.substr(start, pos - start)));
        start = pos + Delimiter.size();
    }
    return out;
}

ByteArray GetFrameForHexString(const std::string& inHexString) {
    ByteArray frame = GetByteArrForHexString(inHexString, " ");
    AppendCRC(frame);
    return frame;
}

void AppendCRC(ByteArray& frame) {
    std::uint8_t lo = 0, hi = 0;
    crcOver(frame, frame.size(), lo, hi);   // whole payload, even beyond a 16-bit count
    frame.push_back(lo);
    frame.push_back(hi);
}

bool FrameCRCOk(const ByteArray& frame) {
    // The size test must come first: a larger size would not fit the 16-bit count.
    return frame.size() <= kMaxCheckedFrame && CheckCRC(frame, static_cast<std::int16_t>(frame.size()));
}

bool StartsWithRequest(const ByteArray& buf) {
    // Bytes after the eighth are ignored, and any station byte is accepted.
    if (buf.size() < 8 || (buf[1] != Module::kFunctionRead && buf[1] != Module::kFunctionWrite)) return false;
    return CheckCRC(buf, 8);
}

bool IsRequest(const ByteArray& frame) { return frame.size() == 8 && StartsWithRequest(frame); }

std::uint16_t WordAt(const ByteArray& frame, std::size_t at) {
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

std::uint16_t ReplyRegister(const ByteArray& reply, std::size_t i, std::size_t crcLength) {
    const std::size_t at = 3 + 2 * i;
    // The order matters: the first test ensures reply[2] exists and that the subtraction cannot
    // wrap below zero. In a 15-byte reply with five registers, i = 4 gives at = 11, and 12 is
    // still below 13.
    if (reply.size() < 3 + crcLength || 2 * i + 2 > reply[2] || at + 1 >= reply.size() - crcLength) return 0;
    return WordAt(reply, at);
}

}   // namespace FrameCodec
