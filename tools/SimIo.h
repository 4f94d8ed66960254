#pragma once
// What the simulator's event loop asks of the system: the clock, the wait on
// its descriptors, their reads and writes, and a terminal's line rate. The
// tests put simulated time and descriptors in its place. On POSIX the
// descriptors are the system's (SimIo_unix.cpp); on Windows
// (SimIo_win.cpp) they are sockets, and standard error (2), which is always
// ready to take the log.
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
// Winsock's pollfd (WSAPOLLFD: a SOCKET, events, revents) and POLLIN, POLLOUT.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
using nfds_t = unsigned long;
#else
#include <poll.h>
#endif
#include <sys/types.h>

class SimIo {
public:
    virtual ~SimIo() = default;
    // Nanoseconds on a monotonic clock.
    virtual std::int64_t now() = 0;
    virtual int poll(pollfd* fds, nfds_t n, int timeoutMs) = 0;
    virtual ssize_t read(int fd, void* buf, std::size_t n) = 0;
    virtual ssize_t write(int fd, const void* buf, std::size_t n) = 0;
    // The line rate of the pseudo-terminal behind fd in bit/s, or -1.
    virtual int lineRate(int fd) = 0;
};

// The real clock and system calls.
SimIo& simSystemIo();
