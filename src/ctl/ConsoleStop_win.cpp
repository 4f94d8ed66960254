// Windows: the console control handler of a watch or a module check, and
// SIGINT and SIGTERM. The handler runs on a thread of its own, which Windows
// starts for each event.
#include "ConsoleStop.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

namespace ctl {

namespace {

// Set once by InstallStop, before any event can come; read by the handler.
volatile std::sig_atomic_t* g_watchStop = nullptr;
HANDLE g_summaryWritten = nullptr;   // a manual-reset event

void onStop(int sig) { *g_watchStop = sig; }

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (!g_watchStop) return FALSE;
    *g_watchStop = 1;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return TRUE;   // handled: the watch ends itself
    default:
        // The console is closing: the process ends when this returns, so
        // wait for the summary first.
        if (g_summaryWritten) ::WaitForSingleObject(g_summaryWritten, kConsoleCloseGraceMs);
        return TRUE;
    }
}

}   // namespace

void InstallStop(volatile std::sig_atomic_t* stop) {
    g_summaryWritten = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_watchStop = stop;
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    ::SetConsoleCtrlHandler(nullptr, FALSE);   // Ctrl+C on, even when the parent switched it off
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void StopDone() {
    if (g_summaryWritten) ::SetEvent(g_summaryWritten);
}

bool StandardStreamsOpen() { return true; }

bool StandardOutputGone() { return false; }

std::vector<std::string> Arguments(int argc, char** argv) {
    int n = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < n; ++i) {
        const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string a(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, '\0');
        if (bytes > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &a[0], bytes, nullptr, nullptr);
        a.resize(a.size() - 1);   // the terminating null
        args.push_back(std::move(a));
    }
    ::LocalFree(wide);
    return args;
}

}   // namespace ctl
