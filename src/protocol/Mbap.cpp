/*
 * Builds Modbus TCP frames, cuts them out of a byte stream and converts them to and from RTU
 * frames. TakeFrame only examines the bytes it is given, while Deframer keeps the unread rest
 * between calls; after feed, next can be repeated until it stops returning Frame.
 */
#include "Mbap.h"

#include "FrameCodec.h"

namespace Mbap {

namespace {

void putWord(ByteArray& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}   // namespace

ByteArray Encode(std::uint16_t transaction, std::uint8_t unit, const ByteArray& pdu) {
    ByteArray out;
    out.reserve(kHeaderSize + pdu.size());
    putWord(out, transaction);
    putWord(out, 0);
    // The unit id counts too: a five-byte PDU gives length 6.
    putWord(out, static_cast<std::uint16_t>(pdu.size() + 1));
    out.push_back(unit);
    out.insert(out.end(), pdu.begin(), pdu.end());
    return out;
}

Take TakeFrame(const ByteArray& bytes, Frame& frame, std::size_t& used) {
    // Six bytes reach the end of the length field, so a bad length is reported without waiting for
    // more.
    if (bytes.size() < 6) return Take::NeedMore;
    const std::uint16_t length = FrameCodec::WordAt(bytes, 4);
    if (length < kMinLength || length > kMaxLength) return Take::BadLength;
    if (bytes.size() < 6 + static_cast<std::size_t>(length)) return Take::NeedMore;
    frame.transaction = FrameCodec::WordAt(bytes, 0);
    frame.protocol = FrameCodec::WordAt(bytes, 2);
    frame.length = length;
    frame.unit = bytes[6];
    // The minimum length of 2 guarantees a unit id and at least one PDU byte. Length 6 ends the
    // frame at byte 12, leaving five for the PDU.
    frame.pdu.assign(bytes.begin() + kHeaderSize, bytes.begin() + 6 + length);
    used = 6 + static_cast<std::size_t>(length);
    return Take::Frame;
}

Take Deframer::next(Frame& frame, ByteArray& bytes) {
    std::size_t used = 0;
    const Take t = TakeFrame(m_in, frame, used);
    if (t == Take::Frame) {
        bytes.assign(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(used));
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(used));
    } else if (t == Take::BadLength) {
        bytes = std::move(m_in);
        // A moved-from vector has no specified content, so it is emptied explicitly.
        m_in.clear();
    }
    return t;
}

std::string Mismatch(const Frame& frame, std::uint16_t transaction, std::uint8_t unit) {
    if (frame.transaction != transaction)
        return "transaction " + std::to_string(frame.transaction) + ", not " + std::to_string(transaction) +
               " (a late answer to an earlier request)";
    if (frame.protocol != 0) return "protocol id " + std::to_string(frame.protocol) + ", not 0 (Modbus)";
    if (frame.unit != unit) return "unit id " + std::to_string(frame.unit) + ", asked " + std::to_string(unit);
    if (frame.length != frame.pdu.size() + 1)   // a frame built by hand, not taken from a stream
        return "length " + std::to_string(frame.length) + " for " + std::to_string(frame.pdu.size() + 1) + " bytes";
    return {};
}

ByteArray ToRtu(std::uint8_t unit, const ByteArray& pdu) {
    ByteArray rtu;
    rtu.reserve(pdu.size() + 3);
    rtu.push_back(unit);
    rtu.insert(rtu.end(), pdu.begin(), pdu.end());
    FrameCodec::AppendCRC(rtu);
    return rtu;
}

bool FromRtu(const ByteArray& rtu, std::uint8_t& unit, ByteArray& pdu) {
    // The limits are station, function and CRC, 4 bytes, and 3 + 253 = 256 bytes.
    if (rtu.size() < 4 || rtu.size() > 3 + kMaxPdu || !FrameCodec::FrameCRCOk(rtu)) return false;
    unit = rtu[0];
    pdu.assign(rtu.begin() + 1, rtu.end() - 2);
    return true;
}

}   // namespace Mbap
