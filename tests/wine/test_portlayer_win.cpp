// The port layer on Windows (run under Wine by scripts/windows.sh): the
// contract's cases (PortContract) on every backend this system has, then the
// cases of its own (WinCases.cpp). Plain C++, no Qt.
//
// usage: test_portlayer_win [--line N --peer PORT] [--sim N] [--fast N]
//                           [--stall N] [--missing N] [--only TEXT]
//   --line N --peer PORT  COM number N is mapped to the link of
//                         tests/wine/pty_peer.py, which listens on PORT
//   --sim     a module at 9600 bit/s       --fast  a module at 115200 bit/s (N >= 10)
//   --stall   a module that never reads    --missing  a COM number without its device
//   --only    runs the cases whose name holds TEXT
// Without --line the Win32 backend's contract cases are left out. Prints
// PASS/FAIL/SKIP per case, notes ("NOTE") and figures, and ends with
// "N passed, N failed"; the exit status is 1 when a case failed.
#include "PortContract.h"
#include "WinRig.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Tally {
    int passed = 0, failed = 0, skipped = 0;
};

// Runs one case, with its notes and its verdict on a line each.
void runCase(const std::string& name, const std::function<void(const contract::Note&)>& run, Tally& tally) {
    const auto note = [&](const std::string& line) { std::printf("NOTE %s: %s\n", name.c_str(), line.c_str()); };
    try {
        run(note);
        ++tally.passed;
        std::printf("PASS %s\n", name.c_str());
    } catch (const contract::Failure& f) {
        ++tally.failed;
        std::printf("FAIL %s: %s\n", name.c_str(), f.what.c_str());
    } catch (const contract::Skipped& s) {
        ++tally.skipped;
        std::printf("SKIP %s: %s\n", name.c_str(), s.why.c_str());
    }
    std::fflush(stdout);
}

// The version of Wine this runs under, or "" on Windows.
std::string wineVersion() {
    // ntdll is loaded in every Windows process, so a handle to it is enough and there is no
    // reference to release.
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    if (!ntdll) return std::string();
    using Fn = const char*(CDECL*)();
    // Only Wine's ntdll exports this name; on Windows the lookup gives null and the result is
    // empty. The step through void* avoids a compiler warning about casting between unlike
    // function types.
    const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
    return fn ? fn() : std::string();
}

bool parseArgs(int argc, char** argv, WinSetup& s, std::string& only) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int n = std::atoi(argv[i + 1]);
        if (a == "--only") only = argv[i + 1];
        else if (n < 1 || n > 65535) return false;
        else if (a == "--line") s.line = n;
        else if (a == "--peer") s.peerPort = n;
        else if (a == "--sim") s.sim = n;
        else if (a == "--fast") s.fast = n;
        else if (a == "--stall") s.stall = n;
        else if (a == "--missing") s.missing = n;
        else return false;
    }
    for (int n : {s.line, s.sim, s.fast, s.stall, s.missing})
        if (n > kSioMaxPort) return false;
    return argc % 2 == 1 && (s.line == 0) == (s.peerPort == 0) && (s.fast == 0 || s.fast >= 10);
}

}   // namespace

int main(int argc, char** argv) {
    WinSetup setup;
    std::string only;
    if (!parseArgs(argc, argv, setup, only)) {
        std::fprintf(stderr, "usage: test_portlayer_win [--line N --peer PORT] [--sim N] [--fast N(>=10)] "
                             "[--stall N] [--missing N] [--only TEXT]\n");
        return 2;
    }
    WSADATA data;   // for the far ends of this test; the layer starts Winsock itself
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        std::printf("Winsock did not start\n0 passed, 1 failed\n");
        return 1;
    }
    const std::string wine = wineVersion();
    setup.underWine = !wine.empty();
    std::printf("NOTE running under %s\n", wine.empty() ? "Windows" : ("Wine " + wine).c_str());

    Tally tally;
    const struct {
        const char* name;
        std::function<std::unique_ptr<contract::Backend>()> make;
    } backends[] = {
        {"win32", [&]() -> std::unique_ptr<contract::Backend> { return std::make_unique<ComBackend>(setup); }},
        {"tcp", []() -> std::unique_ptr<contract::Backend> { return std::make_unique<WinTcpBackend>(); }},
        {"mbap", [] { return contract::makeMemoryBackend("mbap"); }},
        {"fake", [] { return contract::makeMemoryBackend("fake"); }},
    };
    for (const auto& backend : backends) {
        if (std::string(backend.name) == "win32" && !setup.line) continue;
        for (const contract::Case& c : contract::cases()) {
            const std::string name = std::string(backend.name) + ": " + c.name;
            if (name.find(only) == std::string::npos) continue;
            runCase(
                name,
                [&](const contract::Note& note) {
                    const std::unique_ptr<contract::Backend> b = backend.make();
                    CONTRACT_VERIFY(b && b->ok(), "the far end of the port is there");
                    c.run(*b, note);
                },
                tally);
        }
    }
    for (const WinCase& c : windowsCases(setup))
        if (c.name.find(only) != std::string::npos) runCase(c.name, c.run, tally);

    std::printf("NOTE %d skipped\n", tally.skipped);
    std::printf("%d passed, %d failed\n", tally.passed, tally.failed);
    return tally.failed == 0 ? 0 : 1;
}
