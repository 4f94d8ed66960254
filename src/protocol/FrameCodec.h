#pragma once
// Frame codec: HexText <-> bytes, and the Modbus RTU CRC-16.
//
// CRC-16/MODBUS: width 16, poly 0x8005 (processed reflected as 0xA001),
// init 0xFFFF, refin/refout true, xorout 0x0000, check 0x4B37 over "123456789".
// On the wire the CRC follows the payload low byte first.
// The CRC is computed bit by bit; no lookup table.
#include "ByteArray.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace FrameCodec {

// Thrown by GetByteArrForHexString (and so GetFrameForHexString) for malformed
// text: an empty group, a character that is not a hex digit, a value above 0xFF.
class HexTextError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// CRC over the first Nums elements of Data (Nums <= 0: nothing covered, 0xFF/0xFF).
// Never reads beyond Nums elements nor beyond the array (a larger Nums covers the array).
void GetCRC(const ByteArray& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH);

// True when the last two of the Nums bytes are the CRC (low, high) of the bytes
// before them. Nums < 3 or Nums > Data.size() gives false. Nothing else of the
// frame is examined.
bool CheckCRC(const ByteArray& Data, std::int16_t Nums);

// Upper-case HexText of every element; "" for an empty array. Never throws.
HexText GetHEXString(const ByteArray& bData) noexcept;

// Parses hexadecimal groups separated by Delimiter, after trimming leading and
// trailing space characters. Throws HexTextError on malformed text; an empty
// or all-space text is malformed too (it holds one empty group).
ByteArray GetByteArrForHexString(const std::string& inHexString, const std::string& Delimiter = " ");

// The payload bytes of inHexString followed by their CRC, low byte first.
// Throws HexTextError like GetByteArrForHexString.
ByteArray GetFrameForHexString(const std::string& inHexString);

// --- Whole frames -----------------------------------------------------------
// Longest frame whose CRC is checked: the 16-bit count of CheckCRC.
constexpr std::size_t kMaxCheckedFrame = 0x7FFF;

// Appends the CRC of every byte of frame, low byte first.
void AppendCRC(ByteArray& frame);

// True when frame (3 to kMaxCheckedFrame bytes) ends with the CRC of the bytes before it.
bool FrameCRCOk(const ByteArray& frame);

// True when buf starts with a complete 8-byte request of function 03 or 06
// with a valid CRC; IsRequest also wants nothing after it.
bool StartsWithRequest(const ByteArray& buf);
bool IsRequest(const ByteArray& frame);

// The 16-bit big-endian value at byte offset at (at + 1 < frame size).
std::uint16_t WordAt(const ByteArray& frame, std::size_t at);

// Register i (from 0) of an 03 reply (station, 03, byte count, values, and a
// CRC of crcLength bytes: 2 on a serial line, 0 through a Modbus TCP gateway);
// 0 beyond the values its byte count announces or the bytes it holds.
std::uint16_t ReplyRegister(const ByteArray& reply, std::size_t i, std::size_t crcLength = 2);

}   // namespace FrameCodec
