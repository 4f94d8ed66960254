#pragma once
// The TQ38 module as the line sees it, in one place: its station, its
// functions, its registers and how many relays and inputs stand behind them,
// its rates, the longest frame, the time a frame takes on the wire, and the
// requests built from these. Plain C++: no Qt.
#include "ByteArray.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Module {

// --- Station and functions --------------------------------------------------

// Station byte of every request of the window (every module answers station 0,
// and carries the request's station byte in its answer).
inline constexpr std::uint8_t kStation = 0x00;
// The highest station address a module can be given (Modbus RTU: 1 to 247).
inline constexpr int kMaxStation = 247;

inline constexpr std::uint8_t kFunctionRead = 0x03;    // read holding registers
inline constexpr std::uint8_t kFunctionWrite = 0x06;   // write single register

// --- Relays, inputs and registers -------------------------------------------

inline constexpr int kRelayCount = 6;
inline constexpr int kInputCount = 4;
// Every relay / every input as a bit mask (bit 0 is relay 1 / input 1).
inline constexpr unsigned kAllRelays = (1u << kRelayCount) - 1;   // 0x3F
inline constexpr unsigned kAllInputs = (1u << kInputCount) - 1;   // 0x0F

inline constexpr std::uint16_t kRegInputs = 0x0000;           // the inputs as a mask, read only
inline constexpr std::uint16_t kRegStationAddress = 0x0001;   // the module's station address
inline constexpr std::uint16_t kRegRelays = 0x0002;           // the relays as a mask
inline constexpr std::uint16_t kRegDeviceBaud = 0x0003;       // the baud code (kDeviceRates)
inline constexpr std::uint16_t kRegSpare = 0x0004;            // reads 0, read only
inline constexpr std::uint16_t kRegInput1 = 0x0028;           // input n: kRegInput1 + n - 1, 0 or 1, read only
inline constexpr std::uint16_t kRegRelay1 = 0x003C;           // relay n: kRegRelay1 + n - 1, 0 or 1
// The search's probe reads the registers from kRegInputs to kRegSpare.
inline constexpr std::uint16_t kProbeRegisters = kRegSpare - kRegInputs + 1;

// The register of relay n (1..kRelayCount) and of input n (1..kInputCount).
constexpr std::uint16_t RelayRegister(int n) { return static_cast<std::uint16_t>(kRegRelay1 + n - 1); }
constexpr std::uint16_t InputRegister(int n) { return static_cast<std::uint16_t>(kRegInput1 + n - 1); }
// The relay (1..kRelayCount) or input (1..kInputCount) a register holds, 0 for another register.
constexpr int RelayOf(unsigned reg) {
    return reg >= kRegRelay1 && reg < kRegRelay1 + kRelayCount ? static_cast<int>(reg - kRegRelay1) + 1 : 0;
}
constexpr int InputOf(unsigned reg) {
    return reg >= kRegInput1 && reg < kRegInput1 + kInputCount ? static_cast<int>(reg - kRegInput1) + 1 : 0;
}

// --- Rates --------------------------------------------------------------------

// The module's rates in bit/s: the index is its baud code (0: 300 ... 11: 115200).
inline constexpr std::array<int, 12> kDeviceRates = {
    {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200}};
// Code 8, 43000 bit/s, is in the module's table but no port runs at it.
inline constexpr int kUnusableRateCode = 8;
// The rate a module leaves the factory with, and the rate assumed when none is known.
inline constexpr int kDefaultRate = 9600;

// --- Frames on the wire -----------------------------------------------------

// Longest frame on the line (a Modbus RTU frame holds at most 256 bytes).
inline constexpr std::size_t kMaxFrame = 256;
// A byte on the line: a start bit, eight data bits, a stop bit (8N1).
inline constexpr int kBitsPerByte = 10;

// Bits that bytes take on the wire.
constexpr long long WireBits(std::size_t bytes) { return static_cast<long long>(bytes) * kBitsPerByte; }
// Time in ns that bytes take on the wire at rate (rounded down); 0 for a rate of 0 or less.
constexpr long long WireTimeNs(std::size_t bytes, int rate) {
    return rate > 0 ? WireBits(bytes) * 1000000000LL / rate : 0;
}
// Time in ms that bytes take on the wire at rate, rounded up; 0 for a rate of 0 or less.
constexpr int WireTimeMs(std::size_t bytes, int rate) {
    return rate > 0 ? static_cast<int>((WireBits(bytes) * 1000 + rate - 1) / rate) : 0;
}

// The total write timeout for one frame at rate: twice the time of a longest
// frame's bits at one bit a millisecond or faster (512 ms from 1000 bit/s
// up; 1707 ms at 300 bit/s), rounded half to even. Every frame of this
// system is far shorter, so a write gives up only on a line that does not take it.
constexpr int FrameWriteTimeoutMs(int rate) {
    constexpr long long num = 2LL * kMaxFrame * 1000;   // ms x bit/s
    if (rate >= 1000 || rate <= 0) return static_cast<int>(2 * kMaxFrame);
    long long q = num / rate;
    const long long twiceRem = 2 * (num % rate);
    if (twiceRem > rate || (twiceRem == rate && (q % 2) != 0)) ++q;
    return static_cast<int>(q);
}

// --- Requests -----------------------------------------------------------------

// A read of count registers from reg, to station, with its CRC.
ByteArray ReadRequest(std::uint16_t reg, std::uint16_t count, std::uint8_t station = kStation);
// A write of value to reg, to station, with its CRC.
ByteArray WriteRequest(std::uint16_t reg, std::uint16_t value, std::uint8_t station = kStation);

}   // namespace Module
