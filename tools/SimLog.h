#pragma once
// The simulator's clock and its log on stderr.
//
// While the event loop runs, log lines wait in a bounded queue and the loop
// writes them when the log's descriptor takes them without waiting: a
// terminal that is slow, stopped (Ctrl+S) or busy drawing what was typed
// never holds back the bytes due on the line. Lines beyond kMaxQueued bytes
// are dropped, and a line says how many once the log takes text again.
// Outside the loop (before it starts, after it ends) lines are written at once.
#include <cstddef>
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

// The log goes to fd through io, queued (the loop runs; fd should not block)
// or written at once (the default: stderr through the system). Text still
// queued is dropped.
void simSetLogOutput(SimIo* io, int fd, bool queued);
constexpr std::size_t kSimLogMaxQueued = 65536;
// Log text is waiting to be written.
bool simLogPending();
// After a poll found the log's descriptor writable: one write of at most 512
// bytes of what waits (what a pipe or a socket that polls writable takes
// without waiting, should the descriptor block).
void simFlushLog();
