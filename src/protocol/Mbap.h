#pragma once
// Modbus TCP framing (the MBAP header) as plain values, free of any I/O.
//
// A Modbus TCP frame is a seven-byte header followed by the PDU (function
// code and data, no station byte, no CRC):
//   bytes 0-1  transaction id, chosen by the client, repeated in the answer
//   bytes 2-3  protocol id, 0 for Modbus
//   bytes 4-5  length: the bytes that follow (unit id and PDU), 2 to 254
//   byte  6    unit id: the station behind a gateway
// All 16-bit fields are big-endian. An RTU frame is the unit id, the PDU and
// the CRC; a gateway turns one into the other.
#include "ByteArray.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Mbap {

constexpr std::size_t kHeaderSize = 7;
// The length field counts the unit id and the PDU: a PDU holds 1 to 253 bytes.
constexpr std::uint16_t kMinLength = 2;
constexpr std::uint16_t kMaxLength = 254;
constexpr std::size_t kMaxPdu = kMaxLength - 1;
// Where a Modbus TCP server listens unless told otherwise.
constexpr int kDefaultPort = 502;

struct Frame {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0;
    std::uint16_t length = 0;   // as the header says
    std::uint8_t unit = 0;
    ByteArray pdu;   // function code and data
};

// The bytes of a frame with protocol id 0 and the length of pdu (1 to 253 bytes).
ByteArray Encode(std::uint16_t transaction, std::uint8_t unit, const ByteArray& pdu);

enum class Take {
    Frame,      // a whole frame at the start of the bytes
    NeedMore,   // the bytes are the start of a frame
    BadLength   // the length field is out of range: the stream's framing is lost
};

// Takes the first frame from a byte stream. On Frame, `frame` is filled and
// `used` is the number of bytes it took.
Take TakeFrame(const ByteArray& bytes, Frame& frame, std::size_t& used);

// Takes frames from a byte stream as its bytes come: the one de-framer of
// every Modbus TCP end of this system (client and simulated gateway).
class Deframer {
public:
    void feed(const std::uint8_t* data, std::size_t n) { m_in.insert(m_in.end(), data, data + n); }
    // The next frame: Take::Frame with frame and bytes (its bytes as they
    // came); NeedMore while none is whole; BadLength when the length field is
    // out of range: the framing is lost, and everything held, given in bytes,
    // is dropped.
    Take next(Frame& frame, ByteArray& bytes);
    void clear() { m_in.clear(); }

private:
    ByteArray m_in;
};

// Why `frame` is not the answer to the request sent with this transaction id
// to this unit, in words; "" when it is.
std::string Mismatch(const Frame& frame, std::uint16_t transaction, std::uint8_t unit);

// The RTU frame of the same request or answer: unit id, PDU, CRC.
ByteArray ToRtu(std::uint8_t unit, const ByteArray& pdu);
// The unit id and PDU of an RTU frame (at least station, function and CRC,
// CRC valid); false for anything else.
bool FromRtu(const ByteArray& rtu, std::uint8_t& unit, ByteArray& pdu);

}   // namespace Mbap
