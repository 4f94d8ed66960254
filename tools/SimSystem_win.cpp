// The simulator's process on Windows. The loop waits on sockets only
// (WSAPoll), so the console's events and standard input reach it through
// socket pairs on 127.0.0.1: the console's control handler writes a signal
// number into one, a thread reading standard input copies what it reads into
// the other and closes it at the input's end.
#include "SimSystem.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <thread>

namespace {

SOCKET g_signalWrite = INVALID_SOCKET;

// A connected pair of sockets on 127.0.0.1; the reading end is non-blocking.
bool socketPair(SOCKET& readEnd, SOCKET& writeEnd) {
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    writeEnd = ok ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    ok = writeEnd != INVALID_SOCKET && ::connect(writeEnd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    readEnd = ok ? ::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
    ::closesocket(listener);
    if (readEnd == INVALID_SOCKET) {
        if (writeEnd != INVALID_SOCKET) ::closesocket(writeEnd);
        return false;
    }
    u_long on = 1;
    ::ioctlsocket(readEnd, FIONBIO, &on);
    return true;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    const char sig = static_cast<char>(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
    ::send(g_signalWrite, &sig, 1, 0);
    // Closing the window, logging off or shutting down ends the process once
    // this returns: the loop gets the few seconds Windows grants to end first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) ::Sleep(4000);
    return TRUE;
}

}   // namespace

bool simStartSystem() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) == 0) return true;
    std::fprintf(stderr, "tq38sim: Winsock 2 could not be started\n");
    return false;
}

bool simCatchSignals(int& readFd) {
    SOCKET readEnd = INVALID_SOCKET;
    if (!socketPair(readEnd, g_signalWrite)) {
        std::fprintf(stderr, "tq38sim: no socket pair for the console's events (Winsock error %d)\n",
                     ::WSAGetLastError());
        return false;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    readFd = static_cast<int>(readEnd);
    return true;
}

int simInputDescriptor() {
    SOCKET readEnd = INVALID_SOCKET, writeEnd = INVALID_SOCKET;
    if (!socketPair(readEnd, writeEnd)) {
        std::fprintf(stderr, "tq38sim: no socket pair for standard input (Winsock error %d)\n", ::WSAGetLastError());
        return -1;
    }
    // The thread blocks in ReadFile for the process's life; it ends with the process.
    std::thread([writeEnd] {
        const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        char buf[1024];
        DWORD n = 0;
        while (in != nullptr && in != INVALID_HANDLE_VALUE && ::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
            if (::send(writeEnd, buf, static_cast<int>(n), 0) != static_cast<int>(n)) break;
        }
        ::closesocket(writeEnd);   // the loop reads the input's end
    }).detach();
    return static_cast<int>(readEnd);
}

int simLogDescriptor() { return 2; }
