#pragma once
// The rules of the module's replies, in one place: their shapes, when the
// bytes received are a whole answer, the verdict on an answer, the adapter's
// echo, the station an answer carries, the values the module's registers can
// hold, and the Modbus exception codes with their names. Plain C++: no Qt.
//
// A request is an 8-byte Modbus RTU frame of function 03 (read holding
// registers) or 06 (write single register) with a valid CRC. Its answer is
//  - 03: station, 03, byte count = 2 x count, the values, CRC (5 + 2 x count bytes);
//  - 06: the request's eight bytes repeated;
//  - an exception: station, function | 0x80, exception code, CRC (5 bytes).
// The answer carries the request's station byte.
#include "ByteArray.h"
#include "FrameCodec.h"
#include "Module.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ReplyRules {

// --- Shapes -----------------------------------------------------------------

// Longest frame on the line (Module.h).
using Module::kMaxFrame;
// Length of an exception reply: station, function | 0x80, code, CRC.
inline constexpr std::size_t kExceptionLength = 5;
// The bit of the function byte that marks an exception reply.
inline constexpr std::uint8_t kExceptionFlag = 0x80;
// The most registers one read may ask for (its answer's byte count is one byte).
inline constexpr unsigned kMaxReadRegisters = 125;

// Length of the answer to a read of registers registers.
constexpr std::size_t ReadAnswerLength(unsigned registers) { return 5 + 2 * static_cast<std::size_t>(registers); }

// A complete 8-byte 03/06 request with a valid CRC at the start of buf
// (StartsWithRequest) or as the whole of frame (IsRequest).
using FrameCodec::IsRequest;
using FrameCodec::StartsWithRequest;

// A write (function 06): the module's answer to it is a copy of it.
bool IsWriteRequest(const ByteArray& request);

// The module's answer to a read from station: the values, two bytes each, high byte first.
ByteArray ReadAnswer(std::uint8_t station, const std::vector<std::uint16_t>& values);
// The module's answer to a write: the request itself.
ByteArray WriteAnswer(const ByteArray& request);
// An exception reply from station to function.
ByteArray ExceptionReply(std::uint8_t station, std::uint8_t function, std::uint8_t code);

// Five bytes whose function byte has the exception flag set (the CRC is not examined).
bool HasExceptionShape(const ByteArray& frame);

// True when frame is the answer to a read from station 00: function 03, the
// given byte count, that many value bytes and a valid CRC.
bool IsReadAnswer(const ByteArray& frame, std::uint8_t byteCount);

// Register i (from 0) of a checked 03 reply; 0 beyond its values.
using FrameCodec::ReplyRegister;

// --- Exception codes --------------------------------------------------------

enum ExceptionCode : std::uint8_t {
    IllegalFunction = 0x01,
    IllegalDataAddress = 0x02,
    IllegalDataValue = 0x03,
    ServerDeviceFailure = 0x04,
    Acknowledge = 0x05,
    ServerDeviceBusy = 0x06,
    MemoryParityError = 0x08,
    GatewayPathUnavailable = 0x0A,
    GatewayTargetFailed = 0x0B,
};

struct ExceptionEntry {
    std::uint8_t code;
    const char* meaning;   // in English, for tq38ctl
    const char* name;      // in Chinese (UTF-8), for the window
};

// Every standard Modbus exception code, with its meaning and its name.
const std::array<ExceptionEntry, 9>& Exceptions();

// Meaning of an exception code ("illegal data address", ...); "unknown exception" for another code.
std::string ExceptionMeaning(int code);
// Chinese name of an exception code ("非法数据地址", ...); nullptr for another code.
const char* ExceptionName(int code);

// --- Completeness and the verdict -------------------------------------------

// How an answer came. On a serial line a frame ends in its CRC (Rtu). Through
// a Modbus TCP gateway it comes as station and PDU in a Modbus TCP frame, with
// no CRC (Mbap): the frame's length field bounds it and TCP has checked its
// bytes. The rules below judge either form; the CRC is checked where it came.
enum class Framing { Rtu, Mbap };

// Bytes of CRC at the end of a frame in that framing: 2 or 0.
constexpr std::size_t CrcLength(Framing f) { return f == Framing::Rtu ? 2 : 0; }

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

// Length of the normal reply to request; 0 for a request that is not a valid 03/06 frame.
std::size_t ExpectedReplyLength(const ByteArray& request, Framing framing = Framing::Rtu);

// True when the bytes received so far are a whole answer: the expected length
// has been reached, or an exception reply's length (five bytes with its CRC)
// whose function byte has bit 7 set.
bool ReplyComplete(const ByteArray& request, const ByteArray& received, Framing framing = Framing::Rtu);

// The length of the whole answer at the start of received: kExceptionLength
// for an exception reply, the expected length for another once it has come;
// 0 while the answer is not whole (or request is not a valid 03/06 frame and
// no exception has come).
std::size_t CompleteReplyLength(const ByteArray& request, const ByteArray& received,
                                Framing framing = Framing::Rtu);

// The verdict on reply as the answer to request (request is always an RTU
// frame with its CRC; reply is in the given framing).
ReplyVerdict CheckReply(const ByteArray& request, const ByteArray& reply, Framing framing = Framing::Rtu);

// A gateway's own exceptions, 0A (gateway path unavailable) and 0B (gateway
// target device failed to respond): no module answered behind it.
bool IsGatewayException(const ReplyVerdict& v);

// True for a reply that came but fails the checks (not silence, not a
// well-formed exception).
bool IsBrokenReply(ReplyStatus s);

// True when a broken reply looks like the answers of several modules to the
// same station overlapping on the line: the line holds the lowest of the
// bits sent at once, so the station byte, 0 in every answer, comes through,
// and the whole is as long as one answer, or a few bytes longer (each later
// answer starts some bit times after the first). Line noise rarely does.
bool LooksLikeOverlappingAnswers(const ByteArray& request, const ByteArray& reply, ReplyStatus s);

// --- The adapter's echo -----------------------------------------------------
// A two-wire RS-485 adapter whose receiver stays on while it transmits hands
// every request straight back, ahead of the module's answer.

// Number of leading bytes of received that are an exact copy of request:
// request's length, or 0 when request is empty or not a prefix.
std::size_t EchoLength(const ByteArray& received, const ByteArray& request);

enum class EchoMode {
    Detect,     // not known: a copy of the request at the start is recognised
    Expected,   // the adapter echoes: exactly one copy comes first
    None,       // no copy can come (a Modbus TCP gateway sends its own frames)
    // A copy at the start is removed whenever it is there, and nothing more is
    // asked: Expected without its demand for the copy. The main window's rule:
    // it decodes nothing from a write's answer, so a write answered by one
    // copy of itself has been heard, whichever of the two sent it.
    IfPresent,
};

struct EchoSplit {
    ByteArray echo;         // the copy of the request removed from the start; empty when none
    ByteArray answer;       // what is left: the module's answer, for CheckReply
    bool missing = false;   // Expected, but the bytes do not begin with a copy of the request
};

// Splits the bytes received after request into the adapter's echo and the answer.
//  Expected:  a copy at the start is removed. Otherwise the echo is missing;
//             bytes that are only the start of a copy leave no answer.
//  Detect:    a sound answer as it stands stays whole (so a write's answer equal
//             to its request is taken as the module's: the two cannot be told
//             apart). Otherwise a copy at the start is removed: a read's, or a
//             write's with more after it.
//  IfPresent: a copy at the start is removed; anything else stays whole.
//  None:      everything is the answer.
EchoSplit SplitEcho(const ByteArray& request, const ByteArray& received, EchoMode mode);

// ReplyComplete for the bytes after the echo: true when the answer part is whole.
// In Detect and IfPresent mode a read's bytes that could still be a copy of
// the request keep the exchange waiting, unless they already are a sound answer.
bool ExchangeComplete(const ByteArray& request, const ByteArray& received, EchoMode mode);

// What a port has shown of an adapter's echo since it opened, learnt the same
// way by the window and tq38ctl. An echo that came once is expected from then
// on. A sound answer without one, while none has come, shows that the port
// does not echo. A write answered by one copy of itself shows nothing: the
// copy is the module's answer or the echo alone, and the two cannot be told
// apart.
enum class PortEcho {
    Unknown,   // nothing shown yet
    Echoes,    // an echo came
    None,      // a sound answer came without one (or no copy can come)
};

// True when received is exactly one copy of the write request and the port
// is not known to be without an echo: the module's answer may still come
// behind it, so the exchange waits on for it.
bool AwaitAnswerBehindCopy(PortEcho known, const ByteArray& request, const ByteArray& received);

// What the port is known to do after an exchange: request, the bytes
// received after it, how many of them were set aside as the echo, and
// whether the rest was a sound answer.
PortEcho LearnEcho(PortEcho known, const ByteArray& request, const ByteArray& received, std::size_t echoLength,
                   bool soundAnswer);

// True when received is the module's answer to probe (a read request of
// function 03), possibly preceded by an exact copy of the probe: a sound
// answer by CheckReply, from the probe's station, carrying two bytes for
// each register the probe asks for (for the search's probe of five
// registers: 15 bytes, byte count 0A), holding no value the module cannot
// have (ImpossibleValue).
bool IsProbeAnswer(const ByteArray& received, const ByteArray& probe);

// --- Stations ---------------------------------------------------------------

// True when a module at address answers a request for station: station 0,
// which every module answers, or its own address. Its answer carries the
// request's station byte.
constexpr bool ModuleAnswers(int station, int address) { return station == 0 || station == address; }

// The request with its station byte set to station (0..kMaxStation) and its CRC renewed.
// Every request of the command set is written for station 0; this addresses
// one module of several on a line.
ByteArray ForStation(const ByteArray& request, int station);

// --- The module's registers -------------------------------------------------

// The registers of one relay or one input: 0 or 1.
bool IsOnOffRegister(unsigned reg);

// Why value is one that register reg of the module cannot hold ("" when it
// can, or reg holds any value): input bits beyond the four inputs, relay
// bits beyond the six relays, a relay or input register other than 0 or 1,
// a baud code that names no rate.
std::string ImpossibleRegisterValue(unsigned reg, unsigned value);

// Why a sound answer to a read holds a value the module cannot have ("" when
// it holds none), as "register 0002 reads 64: relay bits beyond the six relays".
std::string ImpossibleValue(const ByteArray& request, const ByteArray& reply, Framing framing = Framing::Rtu);

}   // namespace ReplyRules
