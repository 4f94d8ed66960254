#include "CommandSet.h"

#include <stdexcept>

namespace CommandSet {

const std::array<CommandEntry, 28>& Commands() {
    static const std::array<CommandEntry, 28> table = {{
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
    return table;
}

const CommandEntry& Entry(Command c) {
    for (const auto& e : Commands()) {
        if (e.command == c) return e;
    }
    throw std::invalid_argument("unknown command");
}

const std::array<const char*, 12>& DeviceBaudList() {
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
    const auto low = static_cast<unsigned>(static_cast<std::uint64_t>(n) & 0xFFu);
    return std::string{digits[low >> 4], digits[low & 0x0F]};
}

std::string SetStationAddressText(std::int32_t A) {
    if (A < 0) throw std::invalid_argument("station address must not be negative");
    return "00 06 00 01 " + TwoDigitHex(A / 256) + " " + TwoDigitHex(A % 256);
}

std::string SetDeviceBaudText(std::int32_t I) {
    if (I < 0 || I > 11) throw std::invalid_argument("device baud index must be 0..11");
    return "00 06 00 03 00 " + TwoDigitHex(I);
}

std::optional<std::uint8_t> ReplyByte4(const ByteArray& reply) {
    if (reply.size() < 5) return std::nullopt;
    return reply[4];
}

std::optional<std::uint16_t> ReplyStationAddress(const ByteArray& reply) {
    if (reply.size() < 5) return std::nullopt;
    return static_cast<std::uint16_t>(reply[3] * 256 + reply[4]);
}

std::optional<bool> ReplyInputBit(const ByteArray& reply, int n) {
    if (reply.size() < 5 || n < 1 || n > 4) return std::nullopt;
    return ((reply[4] >> (n - 1)) & 1u) != 0;
}

}   // namespace CommandSet
