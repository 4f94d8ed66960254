#pragma once
// The simulator's clock and its log on stderr.
#include <cstdint>
#include <string>

class SimIo;

// Nanoseconds on the monotonic clock.
std::int64_t simNowNs();
// The wall-clock time of day, "HH:MM:SS.mmm", that starts each log line.
std::string simStamp();
// With quiet set, only lines logged `always` are written.
void simSetQuiet(bool quiet);
void simLog(const std::string& text, bool always = false);
// The log goes to fd through io (stderr through the system until set).
void simSetLogOutput(SimIo* io, int fd);
