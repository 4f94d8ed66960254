#pragma once
// Windows: what ends a watch from the console. Ctrl+C, Ctrl+Break, and the
// console window closing (or the user logging off, the system shutting down)
// set the stop flag, so the watch ends with its summary and its exit code as
// on Linux. Windows ends a process a few seconds after its console closed:
// the handler holds that end off until WatchStopDone() says the summary is
// written (at most kConsoleCloseGraceMs).
#include <csignal>

namespace ctl {

// Windows allows a closing console's handler 5 s; the rest is left as margin.
inline constexpr int kConsoleCloseGraceMs = 4000;

// Installs the console control handler (Ctrl+C also when the program was
// started with it switched off); stop is set by each event.
void InstallWatchStop(volatile std::sig_atomic_t* stop);

// The watch has ended and written its summary.
void WatchStopDone();

}   // namespace ctl
