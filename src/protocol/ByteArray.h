#pragma once
// Shared value types of the device protocol.
//  ByteArray: a zero-based sequence of 8-bit unsigned values.
//  HexText:   bytes as two-digit hexadecimal groups separated by single
//             spaces ("00 06 00 3D 00 01"); written upper case, read in either case.
#include <cstdint>
#include <string>
#include <vector>

using ByteArray = std::vector<std::uint8_t>;
using HexText = std::string;
