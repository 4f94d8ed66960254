#pragma once
// What the simulator's process takes from its system besides the loop's I/O:
// its signals and its log's descriptor (SimSystem_unix.cpp).

// SIGINT, SIGTERM and SIGHUP end the run; SIGCONT (as a shell's fg or bg
// sends it) makes the loop look again whether it is in the terminal's
// foreground. The signal numbers arrive one byte each on the descriptor in
// readFd; false, with a message on stderr, when it cannot be made.
bool simCatchSignals(int& readFd);

// A descriptor of standard error that never blocks: stderr itself when it is
// a file, a description of its own opened non-blocking for a terminal or a
// pipe (stderr's own flags are shared with the shell), and stderr itself
// otherwise (the log then writes no more than one poll promises).
int simLogDescriptor();
