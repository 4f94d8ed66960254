#pragma once
// What the main window shows for a reply: the pure decoding of the bytes
// collected after a command, by the reply kind the window expects.
//
// A reply of fewer than two bytes or with a failed CRC test is dropped: the
// window shows and logs nothing. An accepted reply is logged as hex text and
// gives, by kind, the values taken by position through the command set's
// reply layouts (each only when its bytes are present).
#include "ByteArray.h"
#include "CommandSet.h"

#include <array>
#include <cstdint>
#include <optional>

namespace ReplyDecode {

// How the bytes were taken. New outcomes (an exception reply, nothing
// decodable in an accepted frame) go here, with their details in the result.
enum class Outcome {
    Dropped,    // too short or a failed CRC test: nothing to show, nothing logged
    Accepted,   // the values below apply and the frame is logged
};

struct Result {
    Outcome outcome = Outcome::Dropped;
    // The bytes taken as the reply (what the monitor logs).
    ByteArray frame;
    // Values to show; an empty slot leaves its widget alone.
    std::array<std::optional<int>, 4> inputFill;   // fill colour of input lamp n-1
    std::array<std::optional<int>, 6> relayFill;   // fill colour of relay lamp n-1
    std::optional<std::uint16_t> stationAddress;
    std::optional<std::uint8_t> deviceBaudCode;    // index into the device baud list
    bool accepted() const { return outcome == Outcome::Accepted; }
};

// Decodes reply (the bytes as the port object hands them over) for the reply
// kind expected (any value; kinds without values only log, Detecting drops).
Result Decode(std::int32_t kind, const ByteArray& reply);

} // namespace ReplyDecode
