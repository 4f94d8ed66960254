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
    NoReply,       // nothing arrived
    Exception,     // a well-formed exception reply
    WrongLength,   // not the length the request calls for (incomplete or too long)
    BadCrc,
    WrongStation,
    WrongFunction,
    WrongByteCount,   // 03: byte count is not twice the register count
    EchoMismatch,     // 06: the echo differs from the request
    BadRequest,       // the request itself is not a valid 03/06 frame
    NoEcho,           // the adapter's echo was expected and did not come first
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

// A gateway's own exceptions, 0A (gateway path unavailable) and 0B (gateway
// target device failed to respond): no module answered behind it.
bool IsGatewayException(const ReplyVerdict& v);
// What a gateway's exception 0A or 0B to a request for station means, with what to check.
std::string GatewayExceptionText(int code, int station);

// A write (function 06): the module's answer to it is a copy of it.
bool IsWriteRequest(const ByteArray& request);

// The adapter's echo. A two-wire RS-485 adapter whose receiver stays on while
// it transmits hands every request straight back, ahead of the module's answer.
enum class EchoMode {
    Detect,     // not known: a copy of the request at the start is recognised
    Expected,   // the adapter echoes: exactly one copy comes first
    None,       // no copy can come (a Modbus TCP gateway sends its own frames)
};

struct EchoSplit {
    ByteArray echo;         // the copy of the request removed from the start; empty when none
    ByteArray answer;       // what is left: the module's answer, for CheckReply
    bool missing = false;   // Expected, but the bytes do not begin with a copy of the request
};

// Splits the bytes received after request into the adapter's echo and the answer.
//  Expected: a copy at the start is removed. Otherwise the echo is missing;
//            bytes that are only the start of a copy leave no answer.
//  Detect:   a sound answer as it stands stays whole (so a write's answer equal
//            to its request is taken as the module's: the two cannot be told
//            apart). Otherwise a copy at the start is removed: a read's, or a
//            write's with more after it.
EchoSplit SplitEcho(const ByteArray& request, const ByteArray& received, EchoMode mode);

// ReplyComplete for the bytes after the echo: true when the answer part is whole.
// In Detect mode a read's bytes that could still be a copy of the request keep
// the exchange waiting, unless they already are a sound answer.
bool ExchangeComplete(const ByteArray& request, const ByteArray& received, EchoMode mode);

// The request with its station byte set to station (0..247) and its CRC renewed.
// Every request of the command set is written for station 0; this addresses
// one module of several on a line.
ByteArray ForStation(const ByteArray& request, int station);

// True for a reply that came but fails the checks (not silence, not a
// well-formed exception).
bool IsBrokenReply(ReplyStatus s);

// True when a broken reply looks like the answers of several modules to the
// same station overlapping on the line: the line holds the lowest of the
// bits sent at once, so the station byte, 0 in every answer, comes through,
// and the whole is as long as one answer, or a few bytes longer (each later
// answer starts some bit times after the first). Line noise rarely does.
bool LooksLikeOverlappingAnswers(const ByteArray& request, const ByteArray& reply, ReplyStatus s);

// Why a sound answer to a read holds a value the module cannot have ("" when
// it holds none): input bits beyond the four inputs, relay bits beyond the
// six relays, a relay or input register other than 0 or 1, a baud code that
// names no rate.
std::string ImpossibleValue(const ByteArray& request, const ByteArray& reply);

// Register i (from 0) of a checked 03 reply; 0 beyond its values.
using FrameCodec::ReplyRegister;

}   // namespace ctl
