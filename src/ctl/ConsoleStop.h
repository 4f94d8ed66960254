#pragma once
// What ends a watch or a module check from the console, and the standard
// streams, one file per system (ConsoleStop_unix.cpp, ConsoleStop_win.cpp).
//
// POSIX: SIGINT, SIGTERM and SIGHUP (the terminal closed) set the stop flag.
// Windows: Ctrl+C, Ctrl+Break, and the console window closing (or the user
// logging off, the system shutting down) set it, so the watch ends with its
// summary and its exit code as on Linux. Windows ends a process a few
// seconds after its console closed: the handler holds that end off until
// StopDone() says the summary is written (at most kConsoleCloseGraceMs).
#include <csignal>
#include <string>
#include <vector>

namespace ctl {

// Windows allows a closing console's handler 5 s; the rest is left as margin.
inline constexpr int kConsoleCloseGraceMs = 4000;

// Installs the handlers; stop is set by each event (on Windows Ctrl+C also
// when the program was started with it switched off).
void InstallStop(volatile std::sig_atomic_t* stop);

// The watch or check has ended and written its summary.
void StopDone();

// POSIX: a standard stream that is closed is opened on /dev/null, so that no
// port opened later takes its number and gets the output. False when
// standard output was closed: the result could not be written. Windows:
// true.
bool StandardStreamsOpen();

// True when standard output's reader has gone (the read end of a pipe
// closed, a socket shut), seen without writing to it. Windows: false (a
// write there fails then).
bool StandardOutputGone();

// The arguments after the program's name. POSIX: argv as given. Windows:
// from the wide-character command line, in UTF-8, so that a path outside
// the ANSI code page arrives whole, and no character is "best fit" into
// another (a full-width or subscript digit into an ASCII one).
std::vector<std::string> Arguments(int argc, char** argv);

}   // namespace ctl
