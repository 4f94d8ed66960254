// The TCP port layer on Winsock (under Wine: Wine's Winsock on Linux
// sockets), against a listener of its own on 127.0.0.1: what every port
// does (the port layer's contract), the write deadline on a peer that never
// reads, a peer that closes or resets the connection, a refused connection,
// and the mapping of Winsock's errors. Plain C++, no Qt.
//
// Prints PASS/FAIL per check, notes ("NOTE") and figures, and ends with
// "N passed, N failed"; the exit status is 1 when a check failed.
#include "PortLayer.h"
#include "Socket.h"
#include "TcpPortLayer.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The tests share no port state: each one that needs a connection builds its own Peer and
// TcpPortLayer, so these two counters are all that passes between them. Each result goes through
// check(), which raises exactly one of the two, and main turns g_failed into the exit status.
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
    // Flushed line by line, so the results so far are already out if a later check blocks or
    // crashes while stdout is a pipe or a file.
    std::fflush(stdout);
}

// Also given byte counts, because sio_read and sio_write return a count or a result code in the
// same int.
std::string code(int c) { return std::to_string(c) + " (" + SioErrorText(c) + ")"; }

void checkCode(int got, int want, const std::string& name) {
    check(got == want, name, "got " + code(got) + ", expected " + code(want));
}

// The far end: a listener on 127.0.0.1 at a free port; the connection the
// layer makes is accepted when the test first talks through it.
class Peer {
public:
    // The zeroed address leaves sin_port at 0, which makes bind pick a free port; getsockname then
    // reads back the one chosen. If a step fails the constructor just returns and port() stays 0,
    // so the failure shows up in the test's own open check.
    Peer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        if (m_listener == INVALID_SOCKET || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listener, 4) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
    }
    ~Peer() {
        if (m_conn != INVALID_SOCKET) ::closesocket(m_conn);
        if (m_listener != INVALID_SOCKET) ::closesocket(m_listener);
    }
    // A copy would close the same two sockets a second time in its destructor.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int port() const { return m_port; }

    // Accepts on first use and returns the same socket afterwards. The layer's open succeeds
    // before that, since the system completes the connection in the listen backlog. Gives
    // INVALID_SOCKET when there is no listener or nobody connects in time; after hangUp() a
    // further call would wait for a new connection.
    SOCKET connection() {
        if (m_conn != INVALID_SOCKET || m_listener == INVALID_SOCKET) return m_conn;
        fd_set r;
        FD_ZERO(&r);
        FD_SET(m_listener, &r);
        // Waiting in select for at most 5 s keeps accept from blocking forever when the layer
        // never connected. Winsock ignores select's first argument.
        timeval tv{5, 0};
        if (::select(0, &r, nullptr, nullptr, &tv) == 1) m_conn = ::accept(m_listener, nullptr, nullptr);
        return m_conn;
    }

    // True only when all bytes were handed to the socket. An empty vector skips the loop, and the
    // result then just says whether there is a connection.
    bool send(const std::vector<std::uint8_t>& bytes) {
        const SOCKET s = connection();
        std::size_t done = 0;
        while (s != INVALID_SOCKET && done < bytes.size()) {
            // send may take only part of the block: if 200 of 300 bytes go out, the next round
            // starts at offset 200 with 100 left.
            const int n = ::send(s, reinterpret_cast<const char*>(bytes.data() + done),
                                 static_cast<int>(bytes.size() - done), 0);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return s != INVALID_SOCKET;
    }

    // Returns what arrived within 5 s, which may be less than want, or more, since a whole recv is
    // appended each time. Callers compare the result for equality, so missing, surplus and
    // reordered bytes all fail the check.
    std::vector<std::uint8_t> receive(std::size_t want) {
        std::vector<std::uint8_t> out;
        const SOCKET s = connection();
        const ULONGLONG end = ::GetTickCount64() + 5000;
        char buf[4096];
        while (s != INVALID_SOCKET && out.size() < want && ::GetTickCount64() < end) {
            fd_set r;
            FD_ZERO(&r);
            FD_SET(s, &r);
            // Short waits of 20 ms let the loop look at its 5 s deadline again; recv runs only
            // once select reports the socket readable, so it does not block.
            timeval tv{0, 20000};
            if (::select(0, &r, nullptr, nullptr, &tv) != 1) continue;
            const int n = ::recv(s, buf, sizeof buf, 0);
            // 0 means the far side closed in order, a negative value is an error; either way
            // nothing more will come.
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    // Ends the connection: an orderly close, or a reset (SO_LINGER 0).
    void hangUp(bool reset) {
        if (connection() == INVALID_SOCKET) return;
        if (reset) {
            // Linger on with a time of 0 makes closesocket drop the connection with a reset;
            // without the option the same call closes in order.
            linger l{1, 0};
            ::setsockopt(m_conn, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        }
        ::closesocket(m_conn);
        // Cleared so that the destructor does not close the socket again.
        m_conn = INVALID_SOCKET;
    }

private:
    SOCKET m_listener = INVALID_SOCKET;
    // Invalid until connection() has accepted, and again after hangUp().
    SOCKET m_conn = INVALID_SOCKET;
    int m_port = 0;
};

// Polls port 1 until want bytes have come or 5 s have passed. inRange starts true and stays false
// after the first result outside 0 to capacity; a negative result does not end the loop, so the
// caller judges data and range separately.
std::vector<std::uint8_t> readFor(PortLayer& io, std::size_t want, int capacity, bool& inRange) {
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(capacity));
    inRange = true;
    const ULONGLONG end = ::GetTickCount64() + 5000;
    while (got.size() < want && ::GetTickCount64() < end) {
        const int n = io.sio_read(1, buf.data(), capacity);
        if (n < 0 || n > capacity) inRange = false;
        if (n > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
        else ::Sleep(2);
    }
    return got;
}

// Runs the same expectations twice on one layer object. The open and close at the end of the first
// round put the port in the state the second round is about, so those two calls must stay last.
void notOpen() {
    Peer peer;
    TcpPortLayer io("127.0.0.1", peer.port());
    std::uint8_t b[4] = {1, 2, 3, 4};
    for (const char* round : {"never opened", "opened and closed"}) {
        const std::string r = std::string("not open (") + round + "): ";
        checkCode(io.sio_close(1), SIO_NOTOPEN, r + "close");
        checkCode(io.sio_ioctl(1, 12, kSioMode8N1), SIO_NOTOPEN, r + "ioctl");
        checkCode(io.sio_flowctrl(1, 0), SIO_NOTOPEN, r + "flowctrl");
        checkCode(io.sio_DTR(1, 1), SIO_NOTOPEN, r + "DTR");
        checkCode(io.sio_getbaud(1), SIO_NOTOPEN, r + "getbaud");
        // Starts at a value the layer would not fill in, so the next check proves that the default
        // is written even though the call itself fails.
        int t = -1;
        checkCode(io.sio_GetWriteTimeouts(1, t), SIO_NOTOPEN, r + "GetWriteTimeouts");
        check(t == kSioDefaultWriteTimeoutMs, r + "GetWriteTimeouts fills the default", std::to_string(t));
        checkCode(io.sio_write(1, b, 4), SIO_NOTOPEN, r + "write");
        checkCode(io.sio_read(1, b, 4), SIO_NOTOPEN, r + "read");
        checkCode(io.sio_open(1), SIO_OK, r + "then it opens");
        checkCode(io.sio_close(1), SIO_OK, r + "and closes");
    }
}

void openAndSettings() {
    Peer peer;
    TcpPortLayer io("127.0.0.1", peer.port());
    checkCode(io.sio_open(2), SIO_BADPORT, "open: the one connection is port 1");
    checkCode(io.sio_open(1), SIO_OK, "open: connects");
    checkCode(io.sio_open(1), SIO_BUSY, "open: a second open is busy");
    check(io.sio_getbaud(1) == 0, "open: no rate set yet", std::to_string(io.sio_getbaud(1)));
    // Gathers the rates into one check. The && stops calling the layer after the first mismatch,
    // so the codes behind it are then not tried.
    bool rates = true;
    for (int c = 0; c < kSioBaudRateCount; ++c)
        rates = rates && io.sio_ioctl(1, c, kSioMode8N1) == SIO_OK && io.sio_getbaud(1) == kSioBaudRates[c];
    check(rates, "settings: each of the 20 rates is taken and reads back");
    checkCode(io.sio_ioctl(1, 20, kSioMode8N1), SIO_BADPARM, "settings: baud code 20 is refused");
    checkCode(io.sio_ioctl(1, 12, 64), SIO_BADPARM, "settings: mode 64 is refused");
    check(io.sio_flowctrl(1, 15) == SIO_OK && io.sio_DTR(1, 0) == SIO_OK && io.sio_RTS(1, 1) == SIO_OK,
          "settings: flow control and modem lines are taken (the server's)");
    // Must follow the refused calls. The loop ended on the last rate, while the call with mode 64
    // carried the valid baud code 12; a layer that stored the rate before it looked at the mode
    // would now read back the rate of code 12.
    check(io.sio_getbaud(1) == kSioBaudRates[kSioBaudRateCount - 1], "settings: a refused call changed nothing");
    bool roundTrip = true;
    std::string detail;
    // 0 and INT_MAX are the ends of the accepted range; INT_MAX would expose a layer that does
    // arithmetic on the value before storing it.
    for (int ms : {0, 1, 100, 512, 1707, 60000, INT_MAX}) {
        int t = -1;
        if (io.sio_SetWriteTimeouts(1, ms) != SIO_OK || io.sio_GetWriteTimeouts(1, t) != SIO_OK || t != ms) {
            roundTrip = false;
            detail += " " + std::to_string(ms) + " reads " + std::to_string(t);
        }
    }
    check(roundTrip, "settings: write timeouts read back as set", detail);
    checkCode(io.sio_SetWriteTimeouts(1, -1), SIO_BADPARM, "settings: a negative write timeout is refused");
    checkCode(io.sio_close(1), SIO_OK, "close");
    // This test never accepts on the peer's side; both connections sit in the listen backlog,
    // which is asked to hold 4. The rate set before the close must not survive into the new
    // connection.
    checkCode(io.sio_open(1), SIO_OK, "open again: a new connection");
    check(io.sio_getbaud(1) == 0, "open again: without a rate", std::to_string(io.sio_getbaud(1)));
}

// Capacity changes how the 300 bytes are cut up on reading: 1 takes 300 reads, 7 at least 43 (42
// full ones and 6 bytes), and 1024 may get everything in one.
void dataBothWays() {
    for (int capacity : {1, 7, 1024}) {
        Peer peer;
        TcpPortLayer io("127.0.0.1", peer.port());
        const std::string name = "data, reads of " + std::to_string(capacity) + ": ";
        if (io.sio_open(1) != SIO_OK) return check(false, name + "open");
        std::vector<std::uint8_t> all;
        // The cast wraps at 256, so the block holds each byte value once and then 0 to 43 again. A
        // layer that altered or swallowed some control character would break the comparison.
        for (int i = 0; i < 300; ++i) all.push_back(static_cast<std::uint8_t>(i));
        checkCode(io.sio_write(1, all.data(), 0), 0, name + "a write of nothing");
        checkCode(io.sio_write(1, all.data(), static_cast<int>(all.size())), 300, name + "300 bytes written");
        check(peer.receive(all.size()) == all, name + "the peer got them in order");
        check(peer.send(all), name + "the peer sends 300 bytes");
        bool inRange = false;
        check(readFor(io, all.size(), capacity, inRange) == all, name + "read back in order");
        check(inRange, name + "every read gave 0 to capacity bytes");
        std::uint8_t none[4];
        checkCode(io.sio_read(1, none, 0), 0, name + "a read of capacity 0");
    }
}

void readsReturnAtOnce() {
    Peer peer;
    TcpPortLayer io("127.0.0.1", peer.port());
    if (io.sio_open(1) != SIO_OK) return check(false, "reads at once: open");
    std::uint8_t buf[1024];
    LARGE_INTEGER f, t0, t1;
    ::QueryPerformanceFrequency(&f);
    ::QueryPerformanceCounter(&t0);
    bool nothing = true;
    // Stops reading at the first result other than 0, so the time noted below covers 1000 reads
    // only when the check passes.
    for (int i = 0; i < 1000; ++i) nothing = nothing && io.sio_read(1, buf, sizeof buf) == 0;
    ::QueryPerformanceCounter(&t1);
    check(nothing, "reads at once: 1000 reads with nothing there give 0");
    // Multiplies before dividing to keep the fraction of a second: 50000 ticks at 10000000 per
    // second give 5000 us. The time is only reported, as it depends on the machine.
    std::printf("NOTE tcp: 1000 reads with nothing there took %lld us\n",
                static_cast<long long>((t1.QuadPart - t0.QuadPart) * 1000000 / f.QuadPart));
}

void farEndGone(bool reset) {
    const std::string name = std::string("peer ") + (reset ? "resets" : "closes") + ": ";
    Peer peer;
    TcpPortLayer io("127.0.0.1", peer.port());
    if (io.sio_open(1) != SIO_OK) return check(false, name + "open");
    const std::uint8_t byte = 0x5A;
    checkCode(io.sio_write(1, &byte, 1), 1, name + "a byte goes out");
    // Makes the peer accept and drain its side before it hangs up. Closing a socket with unread
    // data can send a reset, which would blur the two cases.
    check(peer.receive(1) == std::vector<std::uint8_t>{0x5A}, name + "the peer got it");
    peer.hangUp(reset);
    std::uint8_t buf[64];
    int r = 0;
    bool inRange = true;
    const ULONGLONG end = ::GetTickCount64() + 5000;
    // The end of the connection takes a moment to arrive, so reads of 0 are accepted until then;
    // the first other result ends the loop and has to be the hang-up.
    while (r == 0 && ::GetTickCount64() < end) {
        r = io.sio_read(1, buf, sizeof buf);
        if (r != 0 && r != SIO_HANGUP) inRange = false;
        if (r == 0) ::Sleep(2);
    }
    checkCode(r, SIO_HANGUP, name + "reads as a hang-up, never as silence");
    check(inRange, name + "reads gave nothing or the hang-up meanwhile");
    io.sio_SetWriteTimeouts(1, 100);
    int w = 0;
    // The first writes after an orderly close can still succeed, because the system learns that
    // the far end is gone only from its answer to them. Hence up to 100 tries, ending at the first
    // negative result.
    for (int i = 0; i < 100 && w >= 0; ++i) w = io.sio_write(1, buf, 8);
    checkCode(w, SIO_HANGUP, name + "writes fail as a hang-up");
    // A hang-up does not close the port by itself: the first close still succeeds, and only the
    // second finds it not open.
    checkCode(io.sio_close(1), SIO_OK, name + "the port closes");
    checkCode(io.sio_close(1), SIO_NOTOPEN, name + "and is closed");
}

void writeDeadline() {
    for (int timeoutMs : {0, 100, 512}) {
        const std::string name = "write deadline " + std::to_string(timeoutMs) + " ms: ";
        Peer peer;   // takes the connection, never reads
        TcpPortLayer io("127.0.0.1", peer.port());
        // Accepting here gives the layer a live connection that simply is not drained, so the
        // write meets full buffers and not an error.
        if (io.sio_open(1) != SIO_OK || peer.connection() == INVALID_SOCKET) return check(false, name + "open");
        io.sio_SetWriteTimeouts(1, timeoutMs);
        const std::vector<std::uint8_t> block(64 << 20, 0x55);   // more than the socket buffers hold
        const ULONGLONG t0 = ::GetTickCount64();
        const int w = io.sio_write(1, block.data(), static_cast<int>(block.size()));
        const ULONGLONG took = ::GetTickCount64() - t0;
        std::printf("NOTE 64 MiB to a peer that never reads, timeout %d ms: result %d after %llu ms\n", timeoutMs, w,
                    static_cast<unsigned long long>(took));
        // Either outcome is right, depending on whether some bytes fitted before the deadline. A
        // full count would mean the buffers took all 64 MiB and the deadline was not tested.
        check(w == SIO_TIMEOUT || (w > 0 && w < static_cast<int>(block.size())),
              name + "ends with the part written or a timeout", code(w));
        // Allows 1 s for scheduling, so a timeout of 512 ms must end before 1512 ms. A layer that
        // started the timeout afresh after each partial send could run past this.
        check(took < static_cast<ULONGLONG>(timeoutMs) + 1000, name + "within the one timeout",
              std::to_string(took) + " ms");
        // A full connection takes nothing more at once.
        io.sio_SetWriteTimeouts(1, 0);
        // Relies on the write above having filled the buffers. A little room may have opened
        // since, so a part, or 0, is accepted; the full 1 MiB is not.
        const int w0 = io.sio_write(1, block.data(), 1 << 20);
        check(w0 == SIO_TIMEOUT || (w0 >= 0 && w0 < (1 << 20)), name + "then a write without waiting gives up",
              code(w0));
        checkCode(io.sio_close(1), SIO_OK, name + "the port closes");
    }
}

void refused() {
    int port = 0;
    {
        // The inner block ends the Peer and closes its listener, which leaves a port number that
        // was valid a moment ago and now refuses connections.
        Peer gone;   // a port nobody listens on any more
        port = gone.port();
    }
    TcpPortLayer io("127.0.0.1", port);
    checkCode(io.sio_open(1), SIO_NODEVICE, "refused: no device");
    check(io.lastError() == "Connection refused", "refused: named as on Linux", io.lastError());
    check(io.deviceName(1) == "tcp://127.0.0.1:" + std::to_string(port), "refused: the device name",
          io.deviceName(1));
    // The .invalid top-level domain is reserved and never resolves, so this fails in the name
    // lookup, before any connection is tried.
    TcpPortLayer unknown("no-such-host.invalid", 502);
    checkCode(unknown.sio_open(1), SIO_NODEVICE, "unknown host: no device");
    // rfind with position 0 tests for a prefix; the text after the bracket is left open.
    check(unknown.lastError().rfind("unknown host (", 0) == 0, "unknown host: named", unknown.lastError());
}

void errorMapping() {
    // The table covers the conversion function alone, without a socket. A refused connection maps
    // to SIO_FAIL here although sio_open reports SIO_NODEVICE for it, as refused() checks, so the
    // two expectations must be kept apart.
    const struct {
        int err;
        int code;
    } rows[] = {
        {0, SIO_OK},
        {WSAECONNRESET, SIO_HANGUP},
        {WSAECONNABORTED, SIO_HANGUP},
        {WSAENOTCONN, SIO_HANGUP},
        {WSAESHUTDOWN, SIO_HANGUP},
        {WSAENETRESET, SIO_HANGUP},
        {WSAEHOSTUNREACH, SIO_HANGUP},
        {WSAENETDOWN, SIO_HANGUP},
        {WSAEACCES, SIO_ACCESS},
        {WSAEWOULDBLOCK, SIO_TIMEOUT},
        {WSAETIMEDOUT, SIO_TIMEOUT},
        {WSAEINVAL, SIO_BADPARM},
        {WSAENOTSOCK, SIO_NOTOPEN},
        {WSAECONNREFUSED, SIO_FAIL},
        {WSAENOBUFS, SIO_FAIL},
    };
    for (const auto& r : rows)
        checkCode(sock::SioErrorOf(r.err), r.code, "Winsock error " + std::to_string(r.err) + " maps");
}

}   // namespace

int main() {
    WSADATA data;   // for the listener of this test; the layer starts Winsock itself
    // Needed before the first Peer: notOpen() creates its listener before it constructs a layer,
    // and socket() fails while Winsock is not started.
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        std::printf("Winsock did not start\n0 passed, 1 failed\n");
        return 1;
    }
    notOpen();
    openAndSettings();
    dataBothWays();
    readsReturnAtOnce();
    farEndGone(false);
    farEndGone(true);
    writeDeadline();
    refused();
    errorMapping();
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
