/*
 * Keeps the fixed request texts in one table beside the reply kind each calls for, and assembles
 * the two setting texts whose value varies. The literals are proved while compiling: parse() turns
 * a text into numbers, meaning() derives the same numbers from the register constants, and a
 * static_assert stops the build where they differ. At run time a caller looks up or assembles a
 * text, FrameForStation turns it into an addressed frame, and the Reply functions pick values out
 * of the bytes that come back.
 */
#include "CommandSet.h"

#include "FrameCodec.h"
#include "ReplyRules.h"

#include <algorithm>
#include <stdexcept>

namespace CommandSet {

namespace {

// An entry's position must equal the numeric value of its Command, because the checks below index
// the table that way. A new command needs its enumerator, its row, the array size and a branch in
// meaning() together.
constexpr std::array<CommandEntry, 28> kCommands = {{
    {Command::Relay1On, "00 06 00 3c 00 01", LogOnly},
    {Command::Relay1Off, "00 06 00 3c 00 00", LogOnly},
    {Command::Relay2On, "00 06 00 3d 00 01", LogOnly},
    {Command::Relay2Off, "00 06 00 3d 00 00", LogOnly},
    {Command::Relay3On, "00 06 00 3e 00 01", LogOnly},
    {Command::Relay3Off, "00 06 00 3e 00 00", LogOnly},
    {Command::Relay4On, "00 06 00 3f 00 01", LogOnly},
    {Command::Relay4Off, "00 06 00 3f 00 00", LogOnly},
    {Command::Relay5On, "00 06 00 40 00 01", LogOnly},
    {Command::Relay5Off, "00 06 00 40 00 00", LogOnly},
    {Command::Relay6On, "00 06 00 41 00 01", LogOnly},
    {Command::Relay6Off, "00 06 00 41 00 00", LogOnly},
    {Command::AllRelaysOn, "00 06 00 02 00 3F", LogOnly},
    {Command::AllRelaysOff, "00 06 00 02 00 00", LogOnly},
    {Command::ReadRelay1, "00 03 00 3C 00 01", Relay1},
    {Command::ReadRelay2, "00 03 00 3D 00 01", Relay2},
    {Command::ReadRelay3, "00 03 00 3E 00 01", Relay3},
    {Command::ReadRelay4, "00 03 00 3F 00 01", Relay4},
    {Command::ReadRelay5, "00 03 00 40 00 01", Relay5},
    {Command::ReadRelay6, "00 03 00 41 00 01", Relay6},
    {Command::ReadInput1, "00 03 00 28 00 01", Input1},
    {Command::ReadInput2, "00 03 00 29 00 01", Input2},
    {Command::ReadInput3, "00 03 00 2A 00 01", Input3},
    {Command::ReadInput4, "00 03 00 2B 00 01", Input4},
    {Command::ReadAllInputs, "00 03 00 00 00 01", AllInputs},
    {Command::ReadStationAddress, "00 03 00 01 00 01", StationAddress},
    {Command::ReadDeviceBaud, "00 03 00 03 00 01", DeviceBaud},
    {Command::Probe, "00 03 00 00 00 05", Detecting},
}};

// --- The literals checked against the module's registers ---------------------

struct Words {
    int station = -1, function = -1, reg = -1, arg = -1;
};

constexpr int hexDigit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// The six bytes of a request text ("00 06 00 3c 00 01") as station, function,
// register and argument; -1 everywhere for a text of another form. A prefix
// of a setting command ("00 06 00 03 00 ") gives its first `bytes` bytes and
// 0 for the rest.
constexpr Words parse(const char* t, int bytes = 6) {
    int b[6] = {};
    // A group is two digits and one separator, hence the step of three characters. "00 06 00 3c 00
    // 01" gives the bytes 0, 6, 0, 60, 0, 1, so station 0, function 6, register 60, argument 1.
    for (int i = 0; i < bytes; ++i, t += 3) {
        const int hi = hexDigit(t[0]), lo = hexDigit(t[1]);
        if (hi < 0 || lo < 0 || t[2] != (i == 5 ? '\0' : ' ')) return {};
        b[i] = hi * 16 + lo;
    }
    // A prefix must end right after the space of its last group, so a wrong `bytes` count for a
    // head is refused as well.
    if (bytes < 6 && t[0] != '\0') return {};
    return {b[0], b[1], b[2] * 256 + b[3], b[4] * 256 + b[5]};
}

constexpr Words read(int reg, int count) { return {Module::kStation, Module::kFunctionRead, reg, count}; }
constexpr Words write(int reg, int value) { return {Module::kStation, Module::kFunctionWrite, reg, value}; }

// What each command is, in the module's terms.
constexpr Words meaning(Command c) {
    const int i = static_cast<int>(c);
    const int first = static_cast<int>(Command::Relay1On);
    // The enumerators alternate On and Off per relay, so halving the offset gives the relay and
    // its parity the value: Relay2Off is offset 3, relay 3 / 2 + 1 = 2, value 0. Reordering them
    // breaks this.
    if (c <= Command::Relay6Off) return write(Module::RelayRegister((i - first) / 2 + 1), (i - first) % 2 == 0 ? 1 : 0);
    if (c == Command::AllRelaysOn) return write(Module::kRegRelays, Module::kAllRelays);
    if (c == Command::AllRelaysOff) return write(Module::kRegRelays, 0);
    if (c >= Command::ReadRelay1 && c <= Command::ReadRelay6)
        return read(Module::RelayRegister(i - static_cast<int>(Command::ReadRelay1) + 1), 1);
    if (c >= Command::ReadInput1 && c <= Command::ReadInput4)
        return read(Module::InputRegister(i - static_cast<int>(Command::ReadInput1) + 1), 1);
    if (c == Command::ReadAllInputs) return read(Module::kRegInputs, 1);
    if (c == Command::ReadStationAddress) return read(Module::kRegStationAddress, 1);
    if (c == Command::ReadDeviceBaud) return read(Module::kRegDeviceBaud, 1);
    // A command without a branch of its own ends here too, and its text then fails the check
    // unless it equals the probe's.
    return read(Module::kRegInputs, Module::kProbeRegisters);   // Command::Probe
}

constexpr bool same(const Words& a, const Words& b) {
    // A text that parse() refuses carries -1 in its fields, which meaning() does not produce, so
    // it cannot pass as a match.
    return a.station == b.station && a.function == b.function && a.reg == b.reg && a.arg == b.arg;
}

// The fixed heads of the two setting commands: the value follows.
constexpr char kSetStationAddressHead[] = "00 06 00 01 ";
constexpr char kSetDeviceBaudHead[] = "00 06 00 03 00 ";
// The missing value bytes parse as 0, which is why the head is compared with a write of 0.
static_assert(same(parse(kSetStationAddressHead, 4), write(Module::kRegStationAddress, 0)),
              "the set-station-address text does not write the station address register");
static_assert(same(parse(kSetDeviceBaudHead, 5), write(Module::kRegDeviceBaud, 0)),
              "the set-device-baud text does not write the baud code register");

// Every command has its entry, in the order of Command, and its text says what it means.
constexpr bool literalsMatchTheModule() {
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        const CommandEntry& e = kCommands[i];
        if (static_cast<std::size_t>(e.command) != i || !same(parse(e.requestText), meaning(e.command))) return false;
    }
    return true;
}
static_assert(literalsMatchTheModule(), "a request text does not match the module's registers");

constexpr bool kindsMatchTheModule() {
    // Relies on the relay and input kinds being consecutive numbers: for relay 3 the expected kind
    // is 11 + 3 - 1 = 13, Relay3.
    for (int n = 1; n <= Module::kRelayCount; ++n)
        if (kCommands[static_cast<std::size_t>(Command::ReadRelay1) + n - 1].replyKind != Relay1 + n - 1) return false;
    for (int n = 1; n <= Module::kInputCount; ++n)
        if (kCommands[static_cast<std::size_t>(Command::ReadInput1) + n - 1].replyKind != Input1 + n - 1) return false;
    return true;
}
static_assert(kindsMatchTheModule(), "a read's reply kind does not match its relay or input");

}   // namespace

const std::array<CommandEntry, 28>& Commands() { return kCommands; }

const CommandEntry& Entry(Command c) {
    // Searches by command instead of indexing, so a value cast from outside the enumeration
    // reaches the throw and not memory past the table.
    for (const auto& e : Commands()) {
        if (e.command == c) return e;
    }
    throw std::invalid_argument("unknown command");
}

const std::array<const char*, 12>& DeviceBaudList() {
    // The strings live as long as the program because the list below hands out pointers into them;
    // they must not be altered once built.
    static const std::array<std::string, 12> texts = [] {
        std::array<std::string, 12> t;
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::to_string(kDeviceRates[i]);
        return t;
    }();
    static const std::array<const char*, 12> list = [] {
        std::array<const char*, 12> l{};
        for (std::size_t i = 0; i < l.size(); ++i) l[i] = texts[i].c_str();
        return l;
    }();
    return list;
}

std::string TwoDigitHex(std::int64_t n) {
    // The last two hex digits are the low byte (two's complement for negatives).
    static const char digits[] = "0123456789ABCDEF";
    // Converting to unsigned first makes the masking well defined for negatives. 300 is 0x12C and
    // gives "2C"; -1 gives "FF".
    const auto low = static_cast<unsigned>(static_cast<std::uint64_t>(n) & 0xFFu);
    return std::string{digits[low >> 4], digits[low & 0x0F]};
}

std::string SetStationAddressText(std::int32_t A) {
    if (A < 0) throw std::invalid_argument("station address must not be negative");
    // Address 300 splits into 1 and 44 and gives "00 06 00 01 01 2C".
    return kSetStationAddressHead + TwoDigitHex(A / 256) + " " + TwoDigitHex(A % 256);
}

std::optional<std::uint16_t> StationAddressOfText(const std::string& digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // For a text of zeros only, the search returns npos and the minimum keeps the last digit, so
    // "000" becomes "0"; "00247" becomes "247".
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    const std::string significant = digits.substr(first);
    // Limiting the length before stol keeps the conversion from overflowing however many digits
    // were typed; 99999 is the largest value that reaches the range check.
    if (significant.size() > 5) return std::nullopt;
    const long value = std::stol(significant);
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::string SetDeviceBaudText(std::int32_t I) {
    if (I < 0 || I >= static_cast<std::int32_t>(kDeviceRates.size()))
        throw std::invalid_argument("device baud index must be 0..11");
    // The list index is itself the baud code: index 11 (115200) gives "00 06 00 03 00 0B".
    return kSetDeviceBaudHead + TwoDigitHex(I);
}

std::optional<std::uint8_t> ReplyByte4(const ByteArray& reply) {
    // Five bytes are enough to reach byte 4. The CRC, the function and the byte count are not
    // looked at here.
    if (reply.size() < 5) return std::nullopt;
    return reply[4];
}

std::optional<std::uint16_t> ReplyStationAddress(const ByteArray& reply) {
    if (reply.size() < 5) return std::nullopt;
    return static_cast<std::uint16_t>(reply[3] * 256 + reply[4]);
}

std::optional<bool> ReplyInputBit(const ByteArray& reply, int n) {
    if (reply.size() < 5 || n < 1 || n > 4) return std::nullopt;
    // Input n sits in bit n - 1: a mask of 0x04 reports input 3 on and the others off.
    return ((reply[4] >> (n - 1)) & 1u) != 0;
}

ByteArray FrameForStation(const std::string& requestText, int station) {
    // The text is first framed as written, then readdressed; malformed text throws HexTextError
    // from the first step.
    return ReplyRules::ForStation(FrameCodec::GetFrameForHexString(requestText), station);
}

std::optional<std::uint16_t> AddressSetBy(const ByteArray& frame) {
    // The size test has to come first because it guards the indexing that follows. The station
    // byte and the CRC play no part, so a frame to whichever station counts.
    if (frame.size() < 6 || frame[1] != 0x06 || ((frame[2] << 8) | frame[3]) != Module::kRegStationAddress)
        return std::nullopt;
    return static_cast<std::uint16_t>((frame[4] << 8) | frame[5]);
}

}   // namespace CommandSet
