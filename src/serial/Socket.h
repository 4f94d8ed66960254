#pragma once
// The system calls of one TCP connection, for the device-server backend
// (TcpPortLayer): Socket_unix.cpp on POSIX sockets, Socket_win.cpp on
// Winsock 2. Each system has its one mapping of its socket error codes to the
// port layer's codes, and names the reasons a connection fails in the same
// words ("Connection refused"), so that messages and fixes read alike
// everywhere. Plain C++, no Qt.
#include "PortLayer.h"

#include <cstdint>
#include <string>

namespace sock {

// A connected socket: a descriptor on POSIX, a SOCKET on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNone = -1;

// Connects to host:port (every address the name resolves to, in turn), each
// attempt within timeoutMs. SIO_OK with a non-blocking socket in out (small
// writes sent at once: TCP_NODELAY), else SIO_NODEVICE with the reason in
// error ("Connection refused", "no connection within 3000 ms",
// "unknown host (Name or service not known)").
int Connect(const std::string& host, int port, int timeoutMs, Handle& out, std::string& error);

// What has arrived, at once: a count from 1 to capacity, 0 when nothing has,
// SIO_HANGUP when the peer closed or reset the connection, or another SioError.
int Receive(Handle s, std::uint8_t* buf, int capacity);

// Sends len bytes, waiting for room while the one total timeout lasts (0:
// only what is taken at once). The count when all went out, or when the
// timeout or an error ended it after some; else SIO_TIMEOUT or the error.
// hungUp is set when the peer went away.
int Send(Handle s, const std::uint8_t* data, int len, int timeoutMs, bool& hungUp);

void Close(Handle s);

// The one mapping from this system's socket error code (errno; on Windows
// WSAGetLastError()) to SioError.
int SioErrorOf(int err);

}   // namespace sock
