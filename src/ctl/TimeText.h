#pragma once
// Local wall-clock time as text, for trace lines and module check records.
#include <cstdint>
#include <string>

namespace ctl {

// "14:03:27.512"
std::string ClockText();
// The same for a time in ms since 1970 (UTC), and that time now.
std::string ClockTextAt(std::int64_t epochMs);
std::int64_t EpochMs();
// "2026-05-04T14:03:27.512" (local time, no zone)
std::string IsoTimeText();

}   // namespace ctl
