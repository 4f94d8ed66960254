#pragma once
// Local wall-clock time in ISO 8601 to the millisecond with its offset from
// UTC, for the log: "2027-01-03T14:03:27.512+08:00". Plain C++, no Qt.
#include <cstdint>
#include <string>

namespace record {

std::string IsoLocalMs(std::int64_t epochMs);
// The local calendar day of a time, as yyyymmdd (for rotation by day).
int LocalDay(std::int64_t epochMs);
// Now, in ms since 1970-01-01 UTC.
std::int64_t NowMs();

}   // namespace record
