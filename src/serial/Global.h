#pragma once
// Line-setting tables shared by every serial port object of the process.
// Text i of a table belongs to code i of its partner table; the codes are
// the port layer's own codes. The tables are constant, filled before the
// program runs, so any thread may read them at any time.
#include "PortLayer.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Global {

// One entry per baud code of the port layer (kSioBaudRates).
inline constexpr std::array<const char*, kSioBaudRateCount> arrBaudText = {
    "50",   "75",   "110",  "134",   "150",   "300",   "600",    "1200",   "1800",   "2400",
    "4800", "7200", "9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600"};
inline constexpr std::array<std::int16_t, kSioBaudRateCount> arrBaudCode = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                                            10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
// Codes are bit values ORed into the mode word: parity | data bits | stop bits.
inline constexpr std::array<const char*, 5> arrParityText = {"None", "Even", "Odd", "Mark", "Space"};
inline constexpr std::array<std::int16_t, 5> arrParityCode = {kSioParityNone, kSioParityEven, kSioParityOdd,
                                                              kSioParityMark, kSioParitySpace};
inline constexpr std::array<const char*, 4> arrDataBitsText = {"5", "6", "7", "8"};
inline constexpr std::array<std::int16_t, 4> arrDataBitsCode = {kSioDataBits5, kSioDataBits6, kSioDataBits7,
                                                                kSioDataBits8};
inline constexpr std::array<const char*, 2> arrStopBitsText = {"1", "2"};
inline constexpr std::array<std::int16_t, 2> arrStopBitsCode = {kSioStopBits1, kSioStopBits2};

// Set by InitCommTables, the start-up step of every serial port object; the
// tables do not wait for it.
extern std::atomic<bool> TablesReady;

// Marks the tables ready. Any thread may call it, any number of times.
void InitCommTables();

// Code of the table entry whose rate equals Baudrate exactly, or -1.
std::int32_t GetBaudCode(std::int32_t Baudrate);

// Rate in bit/s of a baud code of the table, 0 for an unknown code.
std::int32_t GetBaudRateOfCode(std::int32_t code);

}   // namespace Global
