/*
 * Answers one Modbus RTU frame at a time from registers held in memory. handle() settles silence
 * first: a damaged or foreign frame gets no reply and leaves a reason. A bad request then gets an
 * exception, and the rest goes to readRegister() or writeRegister(). The faults are laid over the
 * state at different points: dead inputs and the loopback when inputs are read, stuck relays when
 * a register write arrives, a failing register before either.
 */
#include "SimModule.h"

#include "CommandSet.h"
#include "FrameCodec.h"
#include "Module.h"

#include <stdexcept>

using FrameCodec::WordAt;
using namespace ReplyRules;

const std::array<int, 12>& SimModule::Rates() { return CommandSet::kDeviceRates; }

int SimModule::codeForRate(int rate) { return CommandSet::DeviceRateCode(rate); }

SimModule::SimModule(std::uint16_t address, std::uint8_t inputs, std::uint8_t relays, int baudCode)
    : m_address(address), m_inputs(inputs & Module::kAllInputs), m_relays(relays & Module::kAllRelays),
      m_baudCode(baudCode) {
    // rate() indexes the table with this code unchecked, so a bad one must not get in; the -1 that
    // codeForRate() gives for an unknown rate ends here too.
    if (baudCode < 0 || baudCode >= static_cast<int>(Rates().size()))
        throw std::invalid_argument("baud code must be 0..11");
}

bool SimModule::setInput(int n, bool on) {
    if (n < 1 || n > Module::kInputCount) return false;
    const auto bit = static_cast<std::uint8_t>(1u << (n - 1));
    m_inputs = static_cast<std::uint8_t>(on ? (m_inputs | bit) : (m_inputs & ~bit));
    return true;
}

// The stuck mask is not consulted here, only in writeRegister(), so a direct call moves even a
// stuck relay.
bool SimModule::setRelay(int n, bool on) {
    if (n < 1 || n > Module::kRelayCount) return false;
    const auto bit = static_cast<std::uint8_t>(1u << (n - 1));
    m_relays = static_cast<std::uint8_t>(on ? (m_relays | bit) : (m_relays & ~bit));
    return true;
}

bool SimModule::setStuckRelay(int n) {
    if (n < 1 || n > Module::kRelayCount) return false;
    m_stuckRelays = static_cast<std::uint8_t>(m_stuckRelays | 1u << (n - 1));
    return true;
}

bool SimModule::setDeadInput(int n) {
    if (n < 1 || n > Module::kInputCount) return false;
    m_deadInputs = static_cast<std::uint8_t>(m_deadInputs | 1u << (n - 1));
    return true;
}

// With the loopback, relays 100101 read as inputs 0101, since relays 5 and 6 have no input; a dead
// input 1 then leaves 0100.
std::uint8_t SimModule::inputs() const {
    const std::uint8_t wired = m_loopback ? static_cast<std::uint8_t>(m_relays & Module::kAllInputs) : m_inputs;
    return static_cast<std::uint8_t>(wired & ~m_deadInputs & Module::kAllInputs);
}

bool SimModule::startsWithRequest(const ByteArray& buf) { return StartsWithRequest(buf); }

bool SimModule::readRegister(std::uint16_t reg, std::uint16_t& value) const {
    switch (reg) {
    case Module::kRegInputs: value = inputs(); return true;
    case Module::kRegStationAddress: value = m_address; return true;
    case Module::kRegRelays: value = m_relays; return true;
    case Module::kRegDeviceBaud: value = static_cast<std::uint16_t>(m_baudCode); return true;
    case Module::kRegSpare: value = 0; return true;
    default: break;
    }
    if (const int n = Module::InputOf(reg)) {
        value = (inputs() >> (n - 1)) & 1u;
        return true;
    }
    if (const int n = Module::RelayOf(reg)) {
        value = (m_relays >> (n - 1)) & 1u;
        return true;
    }
    return false;
}

std::uint8_t SimModule::writeRegister(std::uint16_t reg, std::uint16_t value) {
    if (reg == Module::kRegStationAddress) {
        m_address = value;
        return 0;
    }
    // Tested before the value, so a bad value for a read-only register answers 02 and not 03.
    if (reg != Module::kRegRelays && reg != Module::kRegDeviceBaud && Module::RelayOf(reg) == 0)
        return IllegalDataAddress;   // read-only or not held
    if (!ImpossibleRegisterValue(reg, value).empty()) return IllegalDataValue;
    if (reg == Module::kRegRelays) {
        // Stuck bits come from the old mask, the others from the new one: relays 000011 with relay
        // 1 stuck, written 000100, become 000101.
        m_relays = static_cast<std::uint8_t>((value & ~m_stuckRelays) | (m_relays & m_stuckRelays));
        return 0;
    }
    if (reg == Module::kRegDeviceBaud) {
        m_baudCode = value;
        return 0;
    }
    const int n = Module::RelayOf(reg);   // a relay's own register
    // A write to a stuck relay still reports success; the host notices only when it reads the
    // relay back.
    if (!(m_stuckRelays & 1u << (n - 1))) setRelay(n, value == 1);
    return 0;
}

ByteArray SimModule::handle(const ByteArray& frame) {
    m_dropReason.clear();
    if (frame.size() < 4) {
        m_dropReason = "too short";
        return {};
    }
    if (frame.size() > kMaxFrame) {
        m_dropReason = "too long";
        return {};
    }
    if (!FrameCodec::FrameCRCOk(frame)) {
        m_dropReason = "bad CRC";
        return {};
    }
    const std::uint8_t station = frame[0];
    if (!ModuleAnswers(station, m_address)) {
        m_dropReason = "other station " + std::to_string(station);
        return {};
    }
    const std::uint8_t function = frame[1];
    // Comes before the eight-byte test, so an unknown function of any length answers 01.
    if (function != Module::kFunctionRead && function != Module::kFunctionWrite)
        return ExceptionReply(station, function, IllegalFunction);
    if (!IsRequest(frame)) return ExceptionReply(station, function, IllegalDataValue);   // not eight bytes

    const std::uint16_t reg = WordAt(frame, 2);
    const std::uint16_t arg = WordAt(frame, 4);
    if (m_failSet) {
        // A read of 4 from register 10 ends at 13. A count of 0 would wrap below zero, so it
        // counts as touching reg alone.
        const std::uint32_t last = function == Module::kFunctionRead ? reg + (arg ? arg - 1u : 0u) : reg;
        if (m_failReg >= reg && m_failReg <= last) return ExceptionReply(station, function, m_failCode);
    }
    if (function == Module::kFunctionRead) {
        if (arg < 1 || arg > kMaxReadRegisters) return ExceptionReply(station, function, IllegalDataValue);
        std::vector<std::uint16_t> values(arg);
        for (std::uint32_t i = 0; i < arg; ++i) {
            // Kept in 32 bits: a read of 2 from 65535 reaches 65536 and is refused instead of
            // wrapping to register 0.
            const std::uint32_t at = reg + i;
            if (at > 0xFFFF || !readRegister(static_cast<std::uint16_t>(at), values[i]))
                return ExceptionReply(station, function, IllegalDataAddress);
        }
        return ReadAnswer(station, values);
    }
    if (const std::uint8_t code = writeRegister(reg, arg)) return ExceptionReply(station, function, code);
    return WriteAnswer(frame);
}
