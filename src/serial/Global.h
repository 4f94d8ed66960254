#pragma once
// Line-setting tables shared by every serial port object of the process.
// Text i of a table belongs to code i of its partner table; the codes are
// the port layer's own codes. Built once by InitCommTables.
#include "PortLayer.h"

#include <array>
#include <cstdint>

namespace Global {

// One entry per baud code of the port layer (kSioBaudRates).
extern std::array<const char*, kSioBaudRateCount> arrBaudText;
extern std::array<std::int16_t, kSioBaudRateCount> arrBaudCode;
extern std::array<const char*, 5> arrParityText;
extern std::array<std::int16_t, 5> arrParityCode;
extern std::array<const char*, 4> arrDataBitsText;
extern std::array<std::int16_t, 4> arrDataBitsCode;
extern std::array<const char*, 2> arrStopBitsText;
extern std::array<std::int16_t, 2> arrStopBitsCode;

// True once the tables are built.
extern bool TablesReady;

// Builds the eight tables; returns at once when TablesReady is set.
void InitCommTables();

// Code of the table entry whose rate equals Baudrate exactly, or -1.
std::int32_t GetBaudCode(std::int32_t Baudrate);

// Rate in bit/s of a baud code of the table, 0 for an unknown code.
std::int32_t GetBaudRateOfCode(std::int32_t code);

}   // namespace Global
