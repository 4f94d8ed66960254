#pragma once
// The simulator's clocks: the monotonic one its timing runs on, and the
// time of day its log lines start with.
#include <cstdint>
#include <string>

// Nanoseconds on the monotonic clock.
std::int64_t simNowNs();
// The wall-clock time of day, "HH:MM:SS.mmm".
std::string simStamp();
