#pragma once
// Full check of a module's reply against the request it answers.
//
// A request here is an 8-byte Modbus RTU frame of function 03 (read holding
// registers) or 06 (write single register) with a valid CRC. Its reply is
//  - 03: station, 03, byte count = 2 x count, the values, CRC (5 + 2 x count bytes);
//  - 06: the request's eight bytes repeated;
//  - an exception: station, function | 0x80, exception code, CRC (5 bytes).
// The reply must carry the request's station byte. Plain C++: no Qt.
#include "ByteArray.h"
#include "FrameCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ctl {

enum class ReplyStatus {
    Ok,
    NoReply,         // nothing arrived
    Exception,       // a well-formed exception reply
    WrongLength,     // not the length the request calls for (incomplete or too long)
    BadCrc,
    WrongStation,
    WrongFunction,
    WrongByteCount,  // 03: byte count is not twice the register count
    EchoMismatch,    // 06: the echo differs from the request
    BadRequest,      // the request itself is not a valid 03/06 frame
};

struct ReplyVerdict {
    ReplyStatus status = ReplyStatus::NoReply;
    int exceptionCode = 0;   // for Exception
    std::string reason;      // one line in words; empty for Ok
    bool ok() const { return status == ReplyStatus::Ok; }
};

// Short name of a status ("ok", "no-reply", "exception", ...), for JSON and reports.
const char* StatusName(ReplyStatus s);

// Meaning of a Modbus exception code ("illegal data address", ...).
std::string ExceptionMeaning(int code);

// Length of the normal reply to request; 0 for a request that is not a valid 03/06 frame.
std::size_t ExpectedReplyLength(const ByteArray& request);

// True when the bytes received so far are a whole answer: the expected length
// has been reached, or five bytes have come whose function byte has bit 7 set
// (an exception reply).
bool ReplyComplete(const ByteArray& request, const ByteArray& received);

// The verdict on reply as the answer to request.
ReplyVerdict CheckReply(const ByteArray& request, const ByteArray& reply);

// The request with its station byte set to station (0..247) and its CRC renewed.
// Every request of the command set is written for station 0; this addresses
// one module of several on a line.
ByteArray ForStation(const ByteArray& request, int station);

// True for a reply that came but fails the checks (not silence, not a
// well-formed exception): on a line where several modules answer the same
// station, their overlapping answers look like this.
bool IsBrokenReply(ReplyStatus s);

// Register i (from 0) of a checked 03 reply; 0 beyond its values.
using FrameCodec::ReplyRegister;

} // namespace ctl
