#pragma once
// A write to a pipe or socket whose reader has gone fails with EPIPE, and
// the program reports it as an error, instead of being ended by SIGPIPE
// without a word. Every program calls this first. Windows has no SIGPIPE.
#include <csignal>

inline void IgnoreBrokenPipe() {
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
#endif
}
