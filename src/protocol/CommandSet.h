#pragma once
// The TQ38 module's command set: request texts, the reply kind the window
// expects after each, and the reply layouts.
//
// Every request goes to station 0, and the module answers with that station
// byte. Reads use function 03, writes function 06.
#include "ByteArray.h"
#include "Module.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace CommandSet {

// Kind of reply the main window expects for the command last sent.
enum ReplyKind : std::int32_t {
    Detecting = -1,
    LogOnly = 0,
    Input1 = 2,
    Input2 = 3,
    Input3 = 4,
    Input4 = 5,
    AllInputs = 6,
    StationAddress = 9,
    DeviceBaud = 10,
    Relay1 = 11,
    Relay2 = 12,
    Relay3 = 13,
    Relay4 = 14,
    Relay5 = 15,
    Relay6 = 16,
};

enum class Command {
    Relay1On,
    Relay1Off,
    Relay2On,
    Relay2Off,
    Relay3On,
    Relay3Off,
    Relay4On,
    Relay4Off,
    Relay5On,
    Relay5Off,
    Relay6On,
    Relay6Off,
    AllRelaysOn,
    AllRelaysOff,
    ReadRelay1,
    ReadRelay2,
    ReadRelay3,
    ReadRelay4,
    ReadRelay5,
    ReadRelay6,
    ReadInput1,
    ReadInput2,
    ReadInput3,
    ReadInput4,
    ReadAllInputs,
    ReadStationAddress,
    ReadDeviceBaud,
    Probe,
};

struct CommandEntry {
    Command command;
    const char* requestText;   // exactly as stored: writes spell registers lower case
    ReplyKind replyKind;
};

// Every fixed request text, in one table (the two setting commands are
// assembled). The texts are the literals the window sends; each is checked
// at compile time against the module's registers and functions.
const std::array<CommandEntry, 28>& Commands();
const CommandEntry& Entry(Command c);   // every Command has an entry

// The module's rates, its unusable rate and its highest station (Module.h).
using Module::kDeviceRates;
using Module::kMaxStation;
using Module::kUnusableRateCode;

// Baud code of a module rate, -1 for a rate the module does not have.
constexpr int DeviceRateCode(long rate) {
    for (std::size_t i = 0; i < kDeviceRates.size(); ++i) {
        if (kDeviceRates[i] == rate) return static_cast<int>(i);
    }
    return -1;
}

// Code 8, 43000 bit/s, is in the module's table but no port runs at it: it is
// never set, never probed, and a module set to it must be reached another way.
inline constexpr int kUnusableRate = kDeviceRates[kUnusableRateCode];

// Device baud list, the texts of kDeviceRates ("300" ... "115200"), index for index.
// Code 8 ("43000") is never written by the window.
const std::array<const char*, 12>& DeviceBaudList();

// Two-digit upper-case hex form: last two characters of "00" + hex digits
// (the low byte; negatives in two's complement, -1 gives "FF").
std::string TwoDigitHex(std::int64_t n);

// "00 06 00 01 HH LL" from a non-negative address (A / 256, A % 256, each two-digit form;
// above 65535 only the low 16 bits remain). Throws std::invalid_argument for A < 0.
std::string SetStationAddressText(std::int32_t A);
// The station address an operator typed: decimal digits only (leading zeros
// allowed), 0 to 65535, the 16 bits the module holds; empty for anything else.
std::optional<std::uint16_t> StationAddressOfText(const std::string& digits);
// The frame of a request text (written for station 0) addressed to station
// (0..kMaxStation): its station byte set and its CRC renewed.
ByteArray FrameForStation(const std::string& requestText, int station);
// The station address a frame sets (a write of the address register); empty for any other frame.
std::optional<std::uint16_t> AddressSetBy(const ByteArray& frame);

// "00 06 00 03 00 II" from the selected index of the device baud list.
// Throws std::invalid_argument for an index outside 0..11.
std::string SetDeviceBaudText(std::int32_t I);

// Station byte of every request (and of the module's answers to them), and
// the function of a read (Module.h).
using Module::kFunctionRead;
using Module::kStation;

// Reply layouts of a one-register read (station, 03, 02, hi, lo, crcL, crcH).
// Each returns nothing when the reply is too short for the value it takes.
std::optional<std::uint8_t> ReplyByte4(const ByteArray& reply);             // input/relay state, baud code
std::optional<std::uint16_t> ReplyStationAddress(const ByteArray& reply);   // byte3 * 256 + byte4
// Input n (1..4) of the all-inputs mask in byte 4; nothing when byte 4 is missing.
std::optional<bool> ReplyInputBit(const ByteArray& reply, int n);

}   // namespace CommandSet
