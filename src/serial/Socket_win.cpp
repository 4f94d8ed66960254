// A TCP connection on Winsock 2. Errors are named in the words the POSIX
// side uses (the C library's), so that a refused or unreachable device
// server reads the same on both systems.
#include "Socket.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace sock {

namespace {

// Winsock is started once per process, before the first socket; it stays
// started until the process ends.
bool winsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// The reason of a failed connect or name lookup, as the POSIX side words it.
std::string reasonOf(int err) {
    switch (err) {
    case WSAECONNREFUSED: return "Connection refused";
    case WSAETIMEDOUT: return "Connection timed out";
    case WSAEHOSTUNREACH: return "No route to host";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAENETDOWN: return "Network is down";
    case WSAEHOSTDOWN: return "Host is down";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAECONNABORTED: return "Software caused connection abort";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
    case WSAEACCES: return "Permission denied";
    case WSAEAFNOSUPPORT: return "Address family not supported by protocol";
    case WSAEMFILE: return "Too many open files";
    case WSAENOBUFS: return "No buffer space available";
    default: return "Winsock error " + std::to_string(err);
    }
}

// A failed name lookup, as glibc's gai_strerror words it.
std::string lookupReasonOf(int err) {
    switch (err) {
    case WSAHOST_NOT_FOUND: return "Name or service not known";
    case WSATRY_AGAIN: return "Temporary failure in name resolution";
    case WSANO_RECOVERY: return "Non-recoverable failure in name resolution";
    case WSANO_DATA: return "No address associated with hostname";
    case WSATYPE_NOT_FOUND: return "Servname not supported for ai_socktype";
    case WSA_NOT_ENOUGH_MEMORY: return "Memory allocation failure";
    default: return reasonOf(err);
    }
}

// Waits at most ms for the socket to become writable: 1, 0 when it did not,
// -1 on an error (a failed connect shows here) with WSAGetLastError set.
int waitWritable(SOCKET s, int ms) {
    fd_set w, e;
    FD_ZERO(&w);
    FD_ZERO(&e);
    FD_SET(s, &w);
    FD_SET(s, &e);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    const int r = ::select(0, nullptr, &w, &e, &tv);
    if (r == SOCKET_ERROR) return -1;
    if (r == 0) return 0;
    if (FD_ISSET(s, &e) && !FD_ISSET(s, &w)) {
        int soError = 0;
        int len = sizeof soError;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
        ::WSASetLastError(soError != 0 ? soError : WSAECONNRESET);
        return -1;
    }
    return 1;
}

// One non-blocking connect, waited for at most timeoutMs; INVALID_SOCKET with the reason in error.
SOCKET connectTo(const addrinfo& a, int timeoutMs, std::string& error) {
    const SOCKET s = ::socket(a.ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = reasonOf(::WSAGetLastError());
        return INVALID_SOCKET;
    }
    // Not handed to programs started later (the POSIX side's SOCK_CLOEXEC).
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    int rc = ::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen));
    if (rc == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        rc = waitWritable(s, timeoutMs);
        if (rc == 0) {
            error = "no connection within " + std::to_string(timeoutMs) + " ms";
            ::closesocket(s);
            return INVALID_SOCKET;
        }
        rc = rc > 0 ? 0 : SOCKET_ERROR;
    }
    if (rc != 0) {
        error = reasonOf(::WSAGetLastError());
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    const BOOL one = TRUE;   // a request is one small write: send it at once
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return s;
}

}   // namespace

int Connect(const std::string& host, int port, int timeoutMs, Handle& out, std::string& error) {
    out = kNone;
    if (!winsockReady()) {
        error = "Winsock did not start";
        return SIO_NODEVICE;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
        error = "unknown host (" + lookupReasonOf(::WSAGetLastError()) + ")";
        return SIO_NODEVICE;
    }
    SOCKET s = INVALID_SOCKET;
    for (addrinfo* a = list; a && s == INVALID_SOCKET; a = a->ai_next) s = connectTo(*a, timeoutMs, error);
    ::freeaddrinfo(list);
    if (s == INVALID_SOCKET) return SIO_NODEVICE;
    out = static_cast<Handle>(s);
    return SIO_OK;
}

int Receive(Handle h, std::uint8_t* buf, int capacity) {
    const int n = ::recv(static_cast<SOCKET>(h), reinterpret_cast<char*>(buf), capacity, 0);
    if (n > 0) return n;
    if (n == 0) return SIO_HANGUP;   // closed by the peer
    const int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAEINTR) return 0;
    return SioErrorOf(err);
}

int Send(Handle h, const std::uint8_t* data, int len, int timeoutMs, bool& hungUp) {
    const SOCKET s = static_cast<SOCKET>(h);
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    int done = 0;
    while (done < len) {
        const int n = ::send(s, reinterpret_cast<const char*>(data + done), len - done, 0);
        if (n > 0) {
            done += n;
            continue;
        }
        const int err = n == 0 ? WSAEWOULDBLOCK : ::WSAGetLastError();
        if (err != WSAEWOULDBLOCK && err != WSAEINTR) {
            const int e = SioErrorOf(err);
            if (e == SIO_HANGUP) hungUp = true;
            return done > 0 ? done : e;
        }
        // The connection takes no more now: wait for room until the one deadline.
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) break;
        const int r = waitWritable(s, static_cast<int>(deadline - now));
        if (r < 0) {
            const int e = SioErrorOf(::WSAGetLastError());
            if (e == SIO_HANGUP) hungUp = true;
            return done > 0 ? done : e;
        }
    }
    if (done == len) return done;
    return done > 0 ? done : SIO_TIMEOUT;
}

void Close(Handle h) {
    if (h != kNone) ::closesocket(static_cast<SOCKET>(h));
}

int SioErrorOf(int err) {
    switch (err) {
    case 0: return SIO_OK;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENOTCONN:
    case WSAENETRESET:
    case WSAESHUTDOWN:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
    case WSAEDISCON: return SIO_HANGUP;
    case WSAEACCES: return SIO_ACCESS;
    case WSAEWOULDBLOCK:
    case WSAETIMEDOUT: return SIO_TIMEOUT;
    case WSAEINVAL:
    case WSAEOPNOTSUPP:
    case WSAEAFNOSUPPORT:
    case WSAEMSGSIZE: return SIO_BADPARM;
    case WSAENOTSOCK:
    case WSANOTINITIALISED: return SIO_NOTOPEN;
    default: return SIO_FAIL;
    }
}

}   // namespace sock
