#pragma once
// What the record (the timeline and the log file) is fed: one plain event per
// thing that live reading saw. Plain C++, no Qt, for the window and tq38ctl.
//
// The ten channels, in this order everywhere: IN1..IN4, then RY1..RY6.
#include <array>
#include <cstdint>
#include <string>

namespace record {

constexpr int kInputs = 4;
constexpr int kRelays = 6;
constexpr int kChannels = kInputs + kRelays;

// "IN1".."IN4", "RY1".."RY6".
const char* ChannelName(int channel);

// The state of one channel at one time. None: nothing was being read (before
// the first live reading, after a stop, or a span dropped past the bound).
// Unknown: live reading ran but the module did not answer (a failed round, an
// offline gap).
enum class Level : std::uint8_t { Off = 0, On = 1, Unknown = 2, None = 3 };

using States = std::array<Level, kChannels>;

// Every channel at one level.
States AllAt(Level level);

enum class EventKind : std::uint8_t {
    LiveStart,    // live reading started on endpoint/station; states unknown until the first answer
    Answered,     // a round answered; states hold what it read (a change or not)
    FailedRound,  // a round without a (sound) answer; error says why
    OfflineGap,   // the device vanished; error says why
    Reconnect,    // the device is back (states unknown until the next answer)
    LiveStop,     // live reading stopped
};

struct Event {
    std::int64_t timeMs = 0;        // wall-clock ms since 1970-01-01 UTC
    EventKind kind = EventKind::Answered;
    States states = AllAt(Level::Unknown);   // Answered: what the round read
    std::string endpoint;           // LiveStart: "COM3", "/dev/ttyUSB0", "tcp://host:port"
    int station = 0;                // LiveStart: the station address asked
    std::string error;              // FailedRound, OfflineGap: one line, why
};

}   // namespace record
