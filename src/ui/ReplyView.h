#pragma once
// What the main window shows for the bytes that come back from the line,
// built on the reply rules: the reply decoded by the reply kind the window
// expects, the line the monitor adds for it, and the lamps' fill colours.
// Plain C++: no Qt, no widget.
//
// A copy of the frame just sent at the start of the bytes is the adapter's
// echo and is set aside (the reply rules' EchoMode::IfPresent); the rest is
// the reply:
//  - fewer than two bytes or a failed CRC test: dropped, nothing shown or logged;
//  - otherwise the reply rules' verdict (CheckReply, as in tq38ctl) on the
//    reply as the answer to the request: a read kind's own request, for a
//    write the frame sent;
//  - a Modbus exception reply to that request (its station, its function
//    with bit 7 set): logged, and named on a line of its own; nothing decoded;
//  - a sound answer holding a value the module cannot have (a relay register
//    reading 0x0100, inputs beyond the four): logged, nothing decoded;
//  - a sound answer: logged, and its values decoded by position through the
//    command set's reply layouts (a read's answer: station 00, function 03,
//    byte count 02, seven bytes); a write's answer, its own copy, sets the
//    lamps of the relays it wrote (the module has confirmed them);
//  - any other frame with a valid CRC: logged, nothing decoded.
// Bytes that are only the echo are logged and decode nothing. Whatever is
// logged is everything received, echo included. On a port known not to echo
// (EchoMode::None) nothing is set aside: a write answered by one copy of
// itself has been answered by the module.
#include "ByteArray.h"
#include "CommandSet.h"
#include "ReplyRules.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ReplyView {

enum class Outcome {
    Dropped,      // too short or a failed CRC test: nothing to show, nothing logged
    Decoded,      // the shape the kind expects: the values below apply; logged
    Exception,    // a Modbus exception reply: logged with a line that names it
    EchoOnly,     // only the copy of the frame just sent: logged, nothing decoded
    Unexpected,   // a valid frame of another shape: logged, nothing decoded
};

// Fill colours of a lamp: on and off.
inline constexpr int kLampOn = 255;
inline constexpr int kLampOff = 0;
// A lamp's unread state (dark grey): nothing known, or the last read failed.
inline constexpr int kLampUnread = 0x404040;

struct Result {
    Outcome outcome = Outcome::Dropped;
    // Everything received, for the monitor; empty when dropped.
    ByteArray frame;
    // Leading bytes of frame that are the adapter's echo of the frame just sent.
    std::size_t echoLength = 0;
    // For an exception reply: its function (without the exception bit) and
    // its exception code; -1 otherwise.
    int exceptionFunction = -1;
    int exceptionCode = -1;
    // Values to show; an empty slot leaves its widget alone.
    std::array<std::optional<int>, 4> inputFill;   // fill colour of input lamp n-1
    std::array<std::optional<int>, 6> relayFill;   // fill colour of relay lamp n-1
    std::optional<std::uint16_t> stationAddress;
    std::optional<std::uint8_t> deviceBaudCode;   // index into the device baud list
    // The reply rules' verdict on the bytes after the echo as the answer to
    // the request (NoReply for the echo alone). Decoded means it is Ok.
    ReplyRules::ReplyVerdict verdict;
    bool logged() const { return outcome != Outcome::Dropped; }
    // The module's answer: the bytes after the echo.
    ByteArray answer() const {
        return ByteArray(frame.begin() + static_cast<std::ptrdiff_t>(echoLength), frame.end());
    }
};

// Decodes reply (the bytes as the port object hands them over) for the reply
// kind expected (any value; kinds without values only log, Detecting drops).
// sent: the frame the window wrote last (empty when none). echo: IfPresent
// (a copy of sent at the start is the adapter's echo), or None on a port
// known not to echo.
// framing: Mbap for a Modbus TCP gateway's answers (station and PDU, no CRC,
// never an echo).
Result Decode(std::int32_t kind, const ByteArray& reply, const ByteArray& sent,
              ReplyRules::EchoMode echo = ReplyRules::EchoMode::IfPresent,
              ReplyRules::Framing framing = ReplyRules::Framing::Rtu);

}   // namespace ReplyView
