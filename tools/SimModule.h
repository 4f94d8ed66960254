#pragma once
// The simulated TQ38 module's register set and request handling, free of any I/O.
//
// Registers (16 bit), as Module.h names them:
//   kRegInputs           inputs 1..4 as a bit mask (bit 0 = input 1), read only
//   kRegStationAddress   station address
//   kRegRelays           all relays: reads the relay mask; a write of a mask of the six sets it
//   kRegDeviceBaud       device baud code 0..11 (300 ... 115200)
//   kRegSpare            reads 0, read only
//   InputRegister(1..4)  inputs 1..4 (0/1), read only
//   RelayRegister(1..6)  relays 1..6 (0/1)
// Function 03 reads 1..125 held registers, function 06 writes one register.
// Exceptions: 01 illegal function, 02 illegal data address, 03 illegal data value.
// The module answers station 0 and its own station address; the reply carries
// the request's station byte.
//
// Faults and wiring for module checks: a stuck relay keeps its state whatever
// is written to it; a dead input always reads 0; with the loopback wiring
// input n (1..4) reads the state of relay n. A failing register answers
// every read or write that touches it with an exception of a chosen code.
#include "ByteArray.h"
#include "ReplyRules.h"

#include <array>
#include <cstdint>
#include <string>

class SimModule {
public:
    // Device rates by baud code.
    static const std::array<int, 12>& Rates();
    // Longest frame on the line.
    static constexpr std::size_t MaxFrame = ReplyRules::kMaxFrame;
    // Baud code of a rate, or -1 when the module has no such rate.
    static int codeForRate(int rate);

    explicit SimModule(std::uint16_t address = 1, std::uint8_t inputs = 0, std::uint8_t relays = 0, int baudCode = 5);

    // Handles one received frame; returns the reply, or nothing when the
    // frame is dropped (why: dropReason()).
    ByteArray handle(const ByteArray& frame);
    const std::string& dropReason() const { return m_dropReason; }

    // True when buf starts with a complete 8-byte 03/06 request with a valid CRC
    // (such a request need not wait for the line to fall silent).
    static bool startsWithRequest(const ByteArray& buf);

    std::uint16_t address() const { return m_address; }
    // The inputs as the module reads them (wiring and dead inputs applied).
    std::uint8_t inputs() const;
    std::uint8_t relays() const { return m_relays; }
    int baudCode() const { return m_baudCode; }
    int rate() const { return Rates()[static_cast<std::size_t>(m_baudCode)]; }

    // n: 1..4 (inputs), 1..6 (relays); false for an n out of range.
    bool setInput(int n, bool on);
    bool setRelay(int n, bool on);

    // n: 1..6 (relays), 1..4 (inputs); false for an n out of range.
    bool setStuckRelay(int n);
    bool setDeadInput(int n);
    void setLoopback(bool on) { m_loopback = on; }
    void setFailingRegister(std::uint16_t reg, std::uint8_t exceptionCode) {
        m_failReg = reg;
        m_failCode = exceptionCode;
        m_failSet = true;
    }
    bool loopback() const { return m_loopback; }

private:
    bool readRegister(std::uint16_t reg, std::uint16_t& value) const;
    // 0 on success, else the exception code.
    std::uint8_t writeRegister(std::uint16_t reg, std::uint16_t value);

    std::uint16_t m_address;
    std::uint8_t m_inputs;   // bits 0..3
    std::uint8_t m_relays;   // bits 0..5
    int m_baudCode;
    std::string m_dropReason;
    std::uint8_t m_stuckRelays = 0;   // bits 0..5
    std::uint8_t m_deadInputs = 0;    // bits 0..3
    bool m_loopback = false;
    bool m_failSet = false;
    std::uint16_t m_failReg = 0;
    std::uint8_t m_failCode = 0;
};
