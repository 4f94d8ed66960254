// The loop's I/O on Windows: every descriptor it waits on is a socket (the
// TCP listeners and clients, and the socket pairs that carry the console's
// events and standard input, see SimSystem_win.cpp), waited on with WSAPoll;
// standard error (2) is the log, written at once and always ready.
#include "SimIo.h"

#include "SimClock.h"

#include <cerrno>

#include <windows.h>

namespace {

constexpr int kLogFd = 2;   // never a socket: socket handles are multiples of 4

class SystemIo final : public SimIo {
public:
    std::int64_t now() override { return simNowNs(); }

    int poll(pollfd* fds, nfds_t n, int timeoutMs) override {
        WSAPOLLFD sockets[16];
        nfds_t at[16];
        ULONG count = 0;
        int ready = 0;
        for (nfds_t i = 0; i < n; ++i) {
            fds[i].revents = 0;
            if (fds[i].fd == static_cast<SOCKET>(kLogFd)) {
                fds[i].revents = fds[i].events & POLLOUT;
                ready += fds[i].revents ? 1 : 0;
            } else if (count < 16) {
                sockets[count] = fds[i];
                at[count++] = i;
            }
        }
        if (ready > 0) timeoutMs = 0;
        if (count == 0) {
            if (timeoutMs != 0) ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
            return ready;
        }
        const int r = ::WSAPoll(sockets, count, timeoutMs);
        if (r == SOCKET_ERROR) {
            errno = EIO;
            return -1;
        }
        for (ULONG k = 0; k < count; ++k) {
            fds[at[k]].revents = sockets[k].revents;
            ready += sockets[k].revents ? 1 : 0;
        }
        return ready;
    }

    ssize_t read(int fd, void* buf, std::size_t n) override {
        const int r = ::recv(static_cast<SOCKET>(fd), static_cast<char*>(buf), static_cast<int>(n), 0);
        if (r == SOCKET_ERROR) {
            errno = ::WSAGetLastError() == WSAEWOULDBLOCK ? EAGAIN : EIO;
            return -1;
        }
        return r;
    }

    ssize_t write(int fd, const void* buf, std::size_t n) override {
        if (fd == kLogFd) {
            DWORD written = 0;
            if (!::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), buf, static_cast<DWORD>(n), &written, nullptr)) {
                // No console and no file behind stderr: the log is dropped, not retried.
                return static_cast<ssize_t>(n);
            }
            return static_cast<ssize_t>(written);
        }
        const int r = ::send(static_cast<SOCKET>(fd), static_cast<const char*>(buf), static_cast<int>(n), 0);
        if (r == SOCKET_ERROR) {
            errno = ::WSAGetLastError() == WSAEWOULDBLOCK ? EAGAIN : EIO;
            return -1;
        }
        return r;
    }

    int lineRate(int) override { return -1; }
};

}   // namespace

SimIo& simSystemIo() {
    static SystemIo io;
    return io;
}
