#pragma once
// What the simulator's process takes from its system besides the loop's I/O:
// its start, its signals, its command input and its log's descriptor
// (SimSystem_unix.cpp, SimSystem_win.cpp).

// Readies what the sockets need (Winsock on Windows); false, with a message
// on stderr, when it cannot.
bool simStartSystem();

// SIGINT, SIGTERM and SIGHUP end the run; SIGCONT (as a shell's fg or bg
// sends it) makes the loop look again whether it is in the terminal's
// foreground. On Windows Ctrl+C, Ctrl+Break and closing the console window
// end the run. The signal numbers arrive one byte each on the descriptor in
// readFd; false, with a message on stderr, when it cannot be made.
bool simCatchSignals(int& readFd);

// The descriptor the commands are read from: standard input on POSIX; on
// Windows a socket that a thread reading standard input writes to (a console
// cannot be waited on beside sockets). -1, with a message on stderr, when it
// cannot be made.
int simInputDescriptor();

// A descriptor of standard error that never blocks: stderr itself when it is
// a file, a description of its own opened non-blocking for a terminal or a
// pipe (stderr's own flags are shared with the shell), and stderr itself
// otherwise (the log then writes no more than one poll promises). On Windows
// stderr (2), written at once.
int simLogDescriptor();
