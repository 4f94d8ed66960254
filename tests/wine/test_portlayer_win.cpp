// The Win32 port layer against simulated modules on real COM ports (under
// Wine: pseudo-terminals of tq38sim mapped as COM numbers). Plain C++, no Qt.
//
// usage: test_portlayer_win --sim N --fast N --stall N --hangup N --missing N
//   --sim     a module at 9600 bit/s
//   --fast    a module at 115200 bit/s, on a port numbered 10 or above
//   --stall   a module that never reads (tq38sim --stall)
//   --hangup  a module that answers once, then closes the line (--hang-up-after 1)
//   --missing a port number whose device does not exist
// Prints PASS/FAIL per check, notes ("NOTE") and figures, and ends with
// "N passed, N failed"; the exit status is 1 when a check failed.
#include "CommandSet.h"
#include "FrameCodec.h"
#include "PortLayer.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// main creates one port layer and passes it to each test in turn, so a port left open by one test
// would be busy for the next; the tests therefore close what they open. Results meet only in these
// two counters, through check().
int g_passed = 0;
int g_failed = 0;

void check(bool ok, const std::string& name, const std::string& detail = std::string()) {
    if (ok) {
        ++g_passed;
        std::printf("PASS %s\n", name.c_str());
    } else {
        ++g_failed;
        std::printf("FAIL %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    // Written out at once, so that a write or read that hangs on a driver still leaves the earlier
    // results visible.
    std::fflush(stdout);
}

// The argument may be a byte count as well as a result code, since reads and writes return both in
// one int.
std::string code(int c) { return std::to_string(c) + " (" + SioErrorText(c) + ")"; }

void checkCode(int got, int want, const std::string& name) {
    check(got == want, name, "got " + code(got) + ", expected " + code(want));
}

// 0 stands for an option that was not given; parseArgs() refuses the command line while one is
// left at 0.
struct Ports {
    int sim = 0, fast = 0, stall = 0, hangup = 0, missing = 0;
};

// Takes the arguments in pairs, in any order. A name without a value at the end is not looked at,
// and a value that is no number becomes 0; both are caught by the final test. With "--sim 5 --fast
// 12 --stall" the stall port stays 0 and the result is false.
bool parseArgs(int argc, char** argv, Ports& p) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int n = std::atoi(argv[i + 1]);
        if (a == "--sim") p.sim = n;
        else if (a == "--fast") p.fast = n;
        else if (a == "--stall") p.stall = n;
        else if (a == "--hangup") p.hangup = n;
        else if (a == "--missing") p.missing = n;
        else return false;
    }
    // The fast port has to be 10 or above because such names open only in the \\.\COMn form, which
    // this run is meant to exercise.
    return p.sim > 0 && p.fast >= 10 && p.stall > 0 && p.hangup > 0 && p.missing > 0;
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

// The serial port object's configuration steps after an open: rate and 8N1,
// no flow control, DTR and RTS on, a standing write timeout of 100 ms.
// 0, or the code of the first step that failed (named in step).
int configure(PortLayer& io, int port, int baudCode, std::string& step) {
    // The calls run here, in the order written, while the array is initialised. All five are
    // therefore made even when an early one fails; the loop below only looks for the first
    // failure.
    const struct {
        const char* name;
        int result;
    } steps[] = {
        {"sio_ioctl", io.sio_ioctl(port, baudCode, 3)},
        {"sio_flowctrl", io.sio_flowctrl(port, 0)},
        {"sio_DTR", io.sio_DTR(port, 1)},
        {"sio_RTS", io.sio_RTS(port, 1)},
        {"sio_SetWriteTimeouts", io.sio_SetWriteTimeouts(port, 100)},
    };
    for (const auto& s : steps) {
        if (s.result != SIO_OK) {
            // step is written only on failure; after a success it keeps whatever the caller had in
            // it.
            step = s.name;
            return s.result;
        }
    }
    return SIO_OK;
}

// Reads until `want` bytes have arrived or waitMs have passed.
ByteArray readFor(PortLayer& io, int port, std::size_t want, DWORD waitMs) {
    // May return more than want, as a whole read is appended, or less when the time is up. An
    // error code is treated like silence: the loop sleeps and tries again, so callers see only
    // missing bytes.
    ByteArray got;
    const ULONGLONG end = ::GetTickCount64() + waitMs;
    std::uint8_t buf[256];
    while (got.size() < want && ::GetTickCount64() < end) {
        const int n = io.sio_read(port, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
        else ::Sleep(5);
    }
    return got;
}

// Writes the read-relay-1 request and returns the reply (empty when none came).
ByteArray askRelay1(PortLayer& io, int port, DWORD waitMs = 2000) {
    const ByteArray req =
        FrameCodec::GetFrameForHexString(CommandSet::Entry(CommandSet::Command::ReadRelay1).requestText);
    const int w = io.sio_write(port, req.data(), static_cast<int>(req.size()));
    // A write that was cut short or failed returns empty like an unanswered request; without this
    // the caller would wait the full time for a reply to a request that never went out whole.
    if (w != static_cast<int>(req.size())) return ByteArray();
    // Seven bytes make the whole reply: station, function, byte count, two data bytes and two CRC
    // bytes.
    return readFor(io, port, 7, waitMs);
}

// The length is tested first, which keeps the indexing below within the array. The two data bytes
// are not compared, so the relay may be on or off.
bool isRelayReply(const ByteArray& r) {
    return r.size() == 7 && r[0] == 0 && r[1] == 3 && r[2] == 2 &&
           FrameCodec::CheckCRC(r, static_cast<std::int16_t>(r.size()));
}

std::string hex(const ByteArray& b) { return b.empty() ? "(nothing)" : FrameCodec::GetHEXString(b); }

void openAndClose(PortLayer& io, const Ports& p) {
    checkCode(io.sio_open(p.sim), SIO_OK, "open: the module's port opens");
    checkCode(io.sio_open(p.sim), SIO_BUSY, "open: a port this layer holds is busy");
    {
        // Another holder of the same port: Windows refuses a second exclusive
        // open; Wine does not enforce it, so this is only reported.
        const auto other = createSystemPortLayer();
        // A separate layer object knows nothing of the port held by the first, so this open gets
        // past the layer's own busy check and shows what the system says.
        const int r = other->sio_open(p.sim);
        std::printf("NOTE second open of COM%d by another holder: %s\n", p.sim, code(r).c_str());
        // Closed only if it opened, so that the close check below again concerns a single holder.
        if (r == SIO_OK) other->sio_close(p.sim);
    }
    checkCode(io.sio_close(p.sim), SIO_OK, "close: an open port closes");
    checkCode(io.sio_close(p.sim), SIO_NOTOPEN, "close: a closed port is not open");
    std::uint8_t b[4];
    checkCode(io.sio_read(p.sim, b, 4), SIO_NOTOPEN, "read: a closed port is not open");
    // 0 and 101 lie just outside the accepted numbers at either end and are refused as numbers,
    // unlike a valid number without a device, which missingPort() expects as SIO_NODEVICE.
    checkCode(io.sio_open(0), SIO_BADPORT, "open: port 0 is no port");
    checkCode(io.sio_open(101), SIO_BADPORT, "open: port 101 is no port");
    // Asked while the port is closed: the name follows from the number alone.
    check(io.deviceName(p.fast) == "\\\\.\\COM" + std::to_string(p.fast),
          "device name: COM" + std::to_string(p.fast) + " in the \\\\.\\COMn form", io.deviceName(p.fast));
    checkCode(io.sio_open(p.sim), SIO_OK, "open: the port opens again after a close");
    io.sio_close(p.sim);
}

void lineSettings(PortLayer& io, const Ports& p) {
    if (io.sio_open(p.sim) != SIO_OK) return check(false, "line settings: open");
    std::string step;
    // Baud code 12 is 9600 and, further down, 16 is 115200; the calls take the index into
    // kSioBaudRates, not the rate.
    const int r = configure(io, p.sim, 12, step);
    check(r == SIO_OK,
          "line settings: 9600 8N1, no flow control, DTR and RTS on (modem lines on a driver without them)",
          step + " gave " + code(r));
    check(io.sio_getbaud(p.sim) == 9600, "line settings: the rate reads 9600", std::to_string(io.sio_getbaud(p.sim)));
    int t = -1;
    io.sio_GetWriteTimeouts(p.sim, t);
    check(t == 100, "line settings: the standing write timeout reads 100 ms", std::to_string(t));

    // Framings the driver takes are reported; 8N1 must be among them.
    const struct {
        const char* name;
        // The two low bits give the data bits (3 for eight, down to 0 for five), 4 adds a second
        // stop bit, and the parity is 8 odd, 24 even, 40 mark or 56 space. 7E1 is thus 2 | 24 =
        // 26.
        int mode;
    } modes[] = {{"8N1", 3},      {"8N2", 3 | 4},  {"8O1", 3 | 8}, {"8E1", 3 | 24}, {"8M1", 3 | 40},
                 {"8S1", 3 | 56}, {"7E1", 2 | 24}, {"6N1", 1},     {"5N1", 0}};
    std::string taken, refused;
    for (const auto& m : modes) {
        const int res = io.sio_ioctl(p.sim, 12, m.mode);
        (res == SIO_OK ? taken : refused) += std::string(" ") + m.name;
        // A driver may lack a framing, but it then has to come back as a bad parameter; any other
        // code means the port itself failed.
        check(res == SIO_OK || res == SIO_BADPARM,
              std::string("line settings: ") + m.name + " is taken or refused as a setting", code(res));
    }
    std::printf("NOTE framings taken:%s; refused:%s\n", taken.c_str(), refused.empty() ? " none" : refused.c_str());
    // Puts the line back after the framings tried above, and is also the check that insists on
    // 8N1.
    checkCode(io.sio_ioctl(p.sim, 12, 3), SIO_OK, "line settings: back to 8N1");
    // The mode bits used above end at 32, so 64 is the first bit without a meaning.
    checkCode(io.sio_ioctl(p.sim, 12, 64), SIO_BADPARM, "line settings: an unknown mode word is refused");
    checkCode(io.sio_ioctl(p.sim, 20, 3), SIO_BADPARM, "line settings: an unknown baud code is refused");
    checkCode(io.sio_flowctrl(p.sim, 3), SIO_OK, "line settings: hardware flow control");
    checkCode(io.sio_flowctrl(p.sim, 12), SIO_OK, "line settings: software flow control");
    checkCode(io.sio_flowctrl(p.sim, 0), SIO_OK, "line settings: no flow control");
    // 3 and 12 together fill the four low bits, so 16 is the first value beyond them.
    checkCode(io.sio_flowctrl(p.sim, 16), SIO_BADPARM, "line settings: an unknown flow mode is refused");
    checkCode(io.sio_DTR(p.sim, 0), SIO_OK, "line settings: DTR off");
    checkCode(io.sio_RTS(p.sim, 0), SIO_OK, "line settings: RTS off");
    checkCode(io.sio_DTR(p.sim, 2), SIO_BADPARM, "line settings: DTR state 2 is refused");
    checkCode(io.sio_SetWriteTimeouts(p.sim, -1), SIO_BADPARM, "line settings: a negative write timeout is refused");
    io.sio_close(p.sim);
}

// Drivers differ in the rates they support, so the loop accepts a refusal but no half-way result:
// a rate that is taken must read back, and one that is refused must leave the earlier rate in
// force.
void allRates(PortLayer& io, const Ports& p, bool underWine) {
    if (io.sio_open(p.sim) != SIO_OK) return check(false, "rates: open");
    std::string refused;
    bool consistent = true;
    std::string detail;
    for (int c = 0; c < kSioBaudRateCount; ++c) {
        // Read before the call because a refusal can be judged only against the rate that was set
        // until then.
        const int before = io.sio_getbaud(p.sim);
        const int r = io.sio_ioctl(p.sim, c, 3);
        const int now = io.sio_getbaud(p.sim);
        if (r == SIO_OK && now != kSioBaudRates[c]) {
            consistent = false;
            detail += " " + std::to_string(kSioBaudRates[c]) + " reads " + std::to_string(now);
        } else if (r != SIO_OK && (r != SIO_BADPARM || now != before)) {
            consistent = false;
            detail += " " + std::to_string(kSioBaudRates[c]) + " gave " + code(r);
        }
        if (r != SIO_OK) refused += " " + std::to_string(kSioBaudRates[c]);
    }
    check(consistent, "rates: each of the 20 is taken (and reads back) or refused as a setting", detail);
    std::printf("NOTE rates refused by the driver:%s\n", refused.empty() ? " none" : refused.c_str());
    // Stricter than the loop above: these eight may not be refused.
    for (const int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) {
        // Turns a rate into its code by searching the table. The search has no end test, so a rate
        // added to the list above must be one that kSioBaudRates holds.
        int c = 0;
        while (kSioBaudRates[c] != rate) ++c;
        checkCode(io.sio_ioctl(p.sim, c, 3), SIO_OK, "rates: the module's rate " + std::to_string(rate) + " is taken");
    }
    // Tested only under Wine, since a Windows driver may really support 7200 and then rightly
    // accept it.
    if (underWine) {
        // Wine runs 7200 at 38400 and says it took it: the read-back refuses it.
        checkCode(io.sio_ioctl(p.sim, 11, 3), SIO_BADPARM, "rates: 7200, which Wine runs at 38400, is refused");
    }
    io.sio_close(p.sim);
}

void frames(PortLayer& io, const Ports& p) {
    std::string step;
    if (io.sio_open(p.sim) != SIO_OK || configure(io, p.sim, 12, step) != SIO_OK)
        return check(false, "frame: open and configure at 9600", step);
    ByteArray reply = askRelay1(io, p.sim);
    check(isRelayReply(reply), "frame: a read-relay request at 9600 is answered", hex(reply));
    // The rate reaches the device: at 115200 the module (at 9600) drops the request.
    io.sio_ioctl(p.sim, 16, 3);
    // Silence is expected, so the full wait is always spent when the check passes; 500 ms keeps
    // that shorter than the usual 2 s.
    reply = askRelay1(io, p.sim, 500);
    check(reply.empty(), "frame: at 115200 the module at 9600 does not answer", hex(reply));
    // Going back and getting an answer shows that the silence came from the rate and not from a
    // module or line that had stopped.
    io.sio_ioctl(p.sim, 12, 3);
    reply = askRelay1(io, p.sim);
    check(isRelayReply(reply), "frame: back at 9600 it answers again", hex(reply));
    io.sio_close(p.sim);

    const std::string fast = "COM" + std::to_string(p.fast);
    const int r = io.sio_open(p.fast);
    checkCode(r, SIO_OK, "frame: " + fast + " opens");
    // The failed open is already counted; going on would only add failures with the same cause.
    if (r != SIO_OK) return;
    const int c = configure(io, p.fast, 16, step);
    check(c == SIO_OK, "frame: " + fast + " at 115200", step + " gave " + code(c));
    reply = askRelay1(io, p.fast);
    check(isRelayReply(reply), "frame: the module on " + fast + " answers at 115200", hex(reply));
    io.sio_close(p.fast);
}

void writeTimeouts(PortLayer& io, const Ports& p) {
    std::string step;
    if (io.sio_open(p.stall) != SIO_OK || configure(io, p.stall, 12, step) != SIO_OK)
        return check(false, "write timeout: open and configure", step);
    // Replaces the 100 ms that configure() has just set, so reading 300 below shows that a later
    // call takes effect.
    checkCode(io.sio_SetWriteTimeouts(p.stall, 300), SIO_OK, "write timeout: set to 300 ms");
    int t = -1;
    io.sio_GetWriteTimeouts(p.stall, t);
    check(t == 300, "write timeout: reads 300 ms", std::to_string(t));

    // The module never reads: the line backs up and the write gives up.
    const std::vector<std::uint8_t> block(1 << 20, 0x55);
    ULONGLONG t0 = ::GetTickCount64();
    const int w = io.sio_write(p.stall, block.data(), static_cast<int>(block.size()));
    const ULONGLONG took = ::GetTickCount64() - t0;
    std::printf("NOTE 1 MiB to a stalled line, timeout 300 ms: result %d after %llu ms\n", w,
                static_cast<unsigned long long>(took));
    // A part is fine when the line took some bytes before the time ran out, a timeout when it took
    // none. All 1048576 bytes going through would mean the line never backed up.
    check(w == SIO_TIMEOUT || (w > 0 && w < static_cast<int>(block.size())),
          "write timeout: a write to a stalled line ends with the part written or a timeout", code(w));
    // The margin of 2 s is for slow drivers and schedulers: anything under 2300 ms passes.
    check(took < 300 + 2000, "write timeout: it does not wait far beyond the timeout", std::to_string(took) + " ms");

    // Nothing more fits: a write with timeout 0 gives up at once.
    io.sio_SetWriteTimeouts(p.stall, 0);
    t0 = ::GetTickCount64();
    // Depends on the write above having filled the line. The timeout of 0 leaves no time for room
    // to appear, so from 0 to 63 bytes or a timeout is accepted, but not all 64.
    const int w0 = io.sio_write(p.stall, block.data(), 64);
    const ULONGLONG took0 = ::GetTickCount64() - t0;
    std::printf("NOTE 64 bytes to the full line, timeout 0: result %d after %llu ms\n", w0,
                static_cast<unsigned long long>(took0));
    check(w0 == SIO_TIMEOUT || (w0 >= 0 && w0 < 64), "write timeout: with timeout 0 the full line takes nothing more",
          code(w0));
    // Shows that output still stuck in the line does not make the close fail.
    checkCode(io.sio_close(p.stall), SIO_OK, "write timeout: the stalled port closes");
}

void missingPort(PortLayer& io, const Ports& p) {
    checkCode(io.sio_open(p.missing), SIO_NODEVICE, "missing: a COM number without its device");
}

void hangUp(PortLayer& io, const Ports& p) {
    std::string step;
    if (io.sio_open(p.hangup) != SIO_OK || configure(io, p.hangup, 12, step) != SIO_OK)
        return check(false, "hang-up: open and configure", step);
    const ByteArray reply = askRelay1(io, p.hangup);
    check(isRelayReply(reply), "hang-up: the first request is answered", hex(reply));
    // The second request makes the module close the line.
    const ByteArray req =
        FrameCodec::GetFrameForHexString(CommandSet::Entry(CommandSet::Command::ReadRelay1).requestText);
    // The result is not checked, because the line may close during this write or only after it;
    // the loop below finds out.
    io.sio_write(p.hangup, req.data(), static_cast<int>(req.size()));

    int w = 0;
    bool readsOk = true;
    std::uint8_t buf[64];
    const ULONGLONG end = ::GetTickCount64() + 5000;
    // Alternates a read and a one-byte write until the write reports the hang-up or 5 s pass.
    // Other write results are let by, as the close needs time to reach the port; w keeps the last
    // one for the check.
    while (::GetTickCount64() < end) {
        // On this layer a closed line reads as silence and only writes report it, whereas the TCP
        // layer's reads report the hang-up themselves. Code that must notice a lost serial line
        // cannot rely on reading.
        if (io.sio_read(p.hangup, buf, sizeof buf) < 0) readsOk = false;
        w = io.sio_write(p.hangup, req.data(), 1);
        if (w == SIO_HANGUP) break;
        ::Sleep(20);
    }
    checkCode(w, SIO_HANGUP, "hang-up: a write after the far end closed");
    check(readsOk, "hang-up: reads never failed meanwhile");
    const ULONGLONG t0 = ::GetTickCount64();
    int r = 0;
    // Ends early on the first result other than 0, which then fails the check below; the time
    // taken is only noted.
    for (int i = 0; i < 100 && r == 0; ++i) r = io.sio_read(p.hangup, buf, sizeof buf);
    const ULONGLONG took = ::GetTickCount64() - t0;
    check(r == 0, "hang-up: reads return nothing", code(r));
    std::printf("NOTE 100 reads of the hung-up port: %llu ms\n", static_cast<unsigned long long>(took));
    // The hang-up has to last: a later write must not seem to succeed on a line that is gone.
    checkCode(io.sio_write(p.hangup, req.data(), 1), SIO_HANGUP, "hang-up: writes keep failing");
    checkCode(io.sio_close(p.hangup), SIO_OK, "hang-up: the port closes");
}

}   // namespace

int main(int argc, char** argv) {
    Ports ports;
    if (!parseArgs(argc, argv, ports)) {
        std::fprintf(stderr, "usage: test_portlayer_win --sim N --fast N(>=10) --stall N --hangup N --missing N\n");
        // Status 2 keeps a wrong command line apart from status 1, a failed check.
        return 2;
    }
    const std::string wine = wineVersion();
    std::printf("NOTE running under %s\n", wine.empty() ? "Windows" : ("Wine " + wine).c_str());
    // One layer serves the whole run, so the tests also cover going from one port to another on
    // the same object.
    const auto io = createSystemPortLayer();
    openAndClose(*io, ports);
    lineSettings(*io, ports);
    // The version text doubles as the sign for Wine: it is empty on Windows, which leaves out the
    // check of 7200.
    allRates(*io, ports, !wine.empty());
    frames(*io, ports);
    writeTimeouts(*io, ports);
    missingPort(*io, ports);
    hangUp(*io, ports);
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
