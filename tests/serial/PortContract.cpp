/*
 * Checks that a port layer behaves as its callers expect, with the same cases for whatever backend
 * it is given. makeCases binds the check functions to their parameters, and cases hands out the
 * resulting list. A check drives the port through Backend::io and plays the far end through send,
 * received and hangUp. A broken expectation throws Failure and ends that case; one that doesn't
 * apply to the backend throws Skipped. The checks expect to find the port closed, and several
 * leave it open, so a case needs a backend that no earlier case has used.
 */
#include "PortContract.h"

#include "FakePortLayer.h"
#include "MbapPortLayer.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

namespace contract {

// The codes from SIO_FAIL up to -1 get their text beside the number. Other values, such as byte
// counts or a negative number below that range, are shown as plain numbers.
std::string describe(int value) {
    std::string s = std::to_string(value);
    if (value < 0 && value >= SIO_FAIL) s += std::string(" (") + SioErrorText(value) + ")";
    return s;
}

// Gives the full size but only the first 16 bytes, so a mismatch in a 300-byte transfer stays
// readable. The size still tells a short result from a wrong one.
std::string describe(const ByteArray& bytes) {
    std::string s = std::to_string(bytes.size()) + " bytes";
    for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
        // Room for a space, two hex digits and the closing zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        s += hex;
    }
    return bytes.size() > 16 ? s + " ..." : s;
}

// The quotes make an empty string visible in a message.
std::string describe(const std::string& text) { return '"' + text + '"'; }

// Throws instead of returning, so the steps after a failed check don't run, the closing of the
// port among them. The message holds the place, the text of the check and, when there is one, the
// detail in brackets.
void verify(bool ok, const char* text, const std::string& detail, const char* file, int line) {
    if (!ok)
        throw Failure{std::string(file) + ":" + std::to_string(line) + ": " + text +
                      (detail.empty() ? std::string() : " (" + detail + ")")};
}

namespace {

// The plain in-memory port. Port 7 is the one entry in openable, and the far end is the fake
// itself: feed supplies what the port will read, and the recorded writes are what the far end got.
class FakeBackend : public Backend {
public:
    FakeBackend() {
        port = 7;
        m_io.openable = {port};
    }
    PortLayer& io() override { return m_io; }
    bool send(const ByteArray& bytes) override {
        m_io.feed(port, bytes);
        return true;
    }
    // The expected size is not needed, since the written data is there as soon as sio_write has
    // returned. The writes are joined, so a layer may split the data without failing the
    // comparison.
    ByteArray received(std::size_t) override {
        ByteArray out;
        for (const ByteArray& w : m_io.writes(port)) out.insert(out.end(), w.begin(), w.end());
        return out;
    }

private:
    FakePortLayer m_io;
};

// Modbus TCP framing over a stream in memory: what it writes and reads are
// frames, so the cases that send any bytes leave it out.
class MbapBackend : public Backend {
public:
    // m_io works over m_stream, so m_stream must be declared first: members are built in the order
    // of their declaration. The port number is the one the base class gives, and it has to be
    // openable in the stream below.
    MbapBackend() : m_io(m_stream, "modbus-tcp://in-memory") { m_stream.openable = {port}; }
    PortLayer& io() override { return m_io; }
    // dataBothWays asks this first and skips, so the empty send and received here are not taken
    // for a failed transfer.
    bool carriesBytes() const override { return false; }
    bool send(const ByteArray&) override { return false; }
    ByteArray received(std::size_t) override { return {}; }

private:
    FakePortLayer m_stream;
    MbapPortLayer m_io;
};

// A call with arguments every port refuses, and the code it must give.
struct Refused {
    const char* name;
    int code;
    // The second argument is the backend's own port. The cases about a bad port number ignore it
    // and pass their own.
    std::function<int(PortLayer&, int port)> call;
};

// A valid buffer for the refused calls, so that in a case about a length or a port number the
// buffer is not the reason for the refusal. Its 16 bytes are more than the 4 those calls name.
std::uint8_t g_buf[16];

// Each call has one thing wrong with it, so the code it must give is clear. The table is static
// because makeCases keeps references to its entries inside the cases, which are run after
// makeCases has returned.
const std::vector<Refused>& refusedCalls() {
    static const std::vector<Refused> calls = {
        {"open port 0", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_open(0); }},
        {"open port -1", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_open(-1); }},
        {"open port 101", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_open(kSioMaxPort + 1); }},
        {"open port INT_MIN", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_open(INT_MIN); }},
        {"open port INT_MAX", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_open(INT_MAX); }},
        {"close port 0", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_close(0); }},
        {"ioctl port 101", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_ioctl(101, 12, kSioMode8N1); }},
        {"flowctrl port 0", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_flowctrl(0, 0); }},
        {"DTR port 0", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_DTR(0, 1); }},
        {"RTS port 101", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_RTS(101, 1); }},
        {"getbaud port 0", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_getbaud(0); }},
        {"SetWriteTimeouts port 0", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_SetWriteTimeouts(0, 100); }},
        {"write port -1", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_write(-1, g_buf, 4); }},
        {"read port 101", SIO_BADPORT, [](PortLayer& io, int) { return io.sio_read(101, g_buf, 4); }},
        {"baud code -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, -1, kSioMode8N1); }},
        {"baud code 20", SIO_BADPARM,
         [](PortLayer& io, int p) { return io.sio_ioctl(p, kSioBaudRateCount, kSioMode8N1); }},
        {"9600 as a baud code", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, 9600, kSioMode8N1); }},
        {"parity 16", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, 12, 16 | kSioDataBits8); }},
        {"parity 32", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, 12, 32 | kSioDataBits8); }},
        {"parity 48", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, 12, 48 | kSioDataBits8); }},
        {"mode 64", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, 12, 64); }},
        {"mode -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_ioctl(p, 12, -1); }},
        {"flow 16", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_flowctrl(p, 16); }},
        {"flow -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_flowctrl(p, -1); }},
        {"DTR 2", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_DTR(p, 2); }},
        {"DTR -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_DTR(p, -1); }},
        {"RTS 2", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_RTS(p, 2); }},
        {"write timeout -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_SetWriteTimeouts(p, -1); }},
        {"write timeout INT_MIN", SIO_BADPARM,
         [](PortLayer& io, int p) { return io.sio_SetWriteTimeouts(p, INT_MIN); }},
        {"write no buffer", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_write(p, nullptr, 8); }},
        {"write length -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_write(p, g_buf, -1); }},
        {"read no buffer", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_read(p, nullptr, 8); }},
        {"read capacity -1", SIO_BADPARM, [](PortLayer& io, int p) { return io.sio_read(p, g_buf, -1); }},
    };
    return calls;
}

// Reads until `want` bytes have come (5 s at most), through a buffer of
// `capacity`; every result must lie between 0 and capacity.
ByteArray readAll(PortLayer& io, int port, std::size_t want, int capacity, bool& inRange) {
    // An out-of-range result is reported through inRange and not thrown, so the caller can compare
    // the bytes first. Errors are retried like an empty read until the time is up; the short
    // result then fails the comparison.
    ByteArray got;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(capacity));
    // The steady clock keeps the limit at five seconds even if the wall clock is set meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    inRange = true;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        const int n = io.sio_read(port, buf.data(), capacity);
        if (n < 0 || n > capacity) inRange = false;
        if (n > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));   // the far end's bytes are on their way
    }
    return got;
}

// Run with the port open and with it closed. On a closed port a bad parameter must still give
// SIO_BADPARM and not SIO_NOTOPEN, so a layer has to check the arguments before it checks whether
// the port is open.
void refusedArguments(Backend& b, const Refused& r, bool open) {
    PortLayer& io = b.io();
    const int p = b.port;
    if (open) {
        CONTRACT_COMPARE(io.sio_open(p), SIO_OK);
        // Rate code 13 is 19200, and the timeout is set to 300. Both are read back after the
        // refused call, so one that changed a setting before refusing is found out.
        CONTRACT_COMPARE(io.sio_ioctl(p, 13, kSioMode8N1), SIO_OK);
        CONTRACT_COMPARE(io.sio_SetWriteTimeouts(p, 300), SIO_OK);
    }
    // The same code whatever the backend, and whether the port is open or not.
    CONTRACT_COMPARE(r.call(io, p), r.code);
    if (!open) return;
    // Nothing changed: the port is open with its settings.
    CONTRACT_COMPARE(io.sio_getbaud(p), 19200);
    int t = -1;
    CONTRACT_COMPARE(io.sio_GetWriteTimeouts(p, t), SIO_OK);
    CONTRACT_COMPARE(t, 300);
    // Opening again must say busy: this shows that the refused call, a bad close for example, has
    // not closed the port.
    CONTRACT_COMPARE(io.sio_open(p), SIO_BUSY);
    CONTRACT_COMPARE(io.sio_close(p), SIO_OK);
}

void portNumberOutOfRange(Backend& b, int port) {
    // A value no layer would give by itself, so the check below can tell whether the output was
    // written although the call failed.
    int t = -12345;
    CONTRACT_COMPARE(b.io().sio_GetWriteTimeouts(port, t), SIO_BADPORT);
    CONTRACT_COMPARE(t, kSioDefaultWriteTimeoutMs);   // never left unset
    CONTRACT_COMPARE(b.io().deviceName(port), std::string());
    // Shows that the empty name above comes from the bad number and not from a layer that gives no
    // names.
    CONTRACT_VERIFY(!b.io().deviceName(b.port).empty(), "the port that opens has a name");
}

// The open and close at the end of the first round set up the second. A layer that keeps something
// back from a closed connection would pass the first round and fail the second.
void notOpen(Backend& b) {
    PortLayer& io = b.io();
    const int p = b.port;
    // The buffer, lengths and settings used here are valid, so the closed port is the one reason
    // left for a refusal.
    std::uint8_t buf[4] = {1, 2, 3, 4};
    for (int round = 0; round < 2; ++round) {   // never opened, then opened and closed
        const std::string where = round == 0 ? "never opened" : "opened and closed";
        // Closing a port that is not open is harmless, also twice.
        CONTRACT_COMPARE_AT(io.sio_close(p), SIO_NOTOPEN, where);
        CONTRACT_COMPARE_AT(io.sio_close(p), SIO_NOTOPEN, where);
        CONTRACT_COMPARE_AT(io.sio_ioctl(p, 12, kSioMode8N1), SIO_NOTOPEN, where);
        CONTRACT_COMPARE_AT(io.sio_flowctrl(p, 0), SIO_NOTOPEN, where);
        CONTRACT_COMPARE_AT(io.sio_DTR(p, 1), SIO_NOTOPEN, where);
        CONTRACT_COMPARE_AT(io.sio_RTS(p, 1), SIO_NOTOPEN, where);
        CONTRACT_COMPARE_AT(io.sio_getbaud(p), SIO_NOTOPEN, where);
        int t = -1;
        CONTRACT_COMPARE_AT(io.sio_GetWriteTimeouts(p, t), SIO_NOTOPEN, where);
        CONTRACT_COMPARE_AT(t, kSioDefaultWriteTimeoutMs, where);
        CONTRACT_COMPARE_AT(io.sio_SetWriteTimeouts(p, 100), SIO_NOTOPEN, where);
        CONTRACT_COMPARE_AT(io.sio_write(p, buf, 4), SIO_NOTOPEN, where);
        CONTRACT_COMPARE_AT(io.sio_read(p, buf, 4), SIO_NOTOPEN, where);
        // After a whole round of refused calls the port must still open normally.
        CONTRACT_COMPARE_AT(io.sio_open(p), SIO_OK, where);
        CONTRACT_COMPARE_AT(io.sio_close(p), SIO_OK, where);
    }
}

// The second open is refused without harm to the first: the port still takes a rate and closes
// with SIO_OK. The 9600 set before the close must not show up after the next open.
void openIsExclusive(Backend& b) {
    PortLayer& io = b.io();
    const int p = b.port;
    CONTRACT_COMPARE(io.sio_open(p), SIO_OK);
    CONTRACT_COMPARE(io.sio_open(p), SIO_BUSY);
    CONTRACT_COMPARE(io.sio_getbaud(p), 0);   // no rate set yet
    CONTRACT_COMPARE(io.sio_ioctl(p, 12, kSioMode8N1), SIO_OK);
    CONTRACT_COMPARE(io.sio_close(p), SIO_OK);
    CONTRACT_COMPARE(io.sio_open(p), SIO_OK);
    CONTRACT_COMPARE(io.sio_getbaud(p), 0);   // each open starts without one
    CONTRACT_COMPARE(io.sio_close(p), SIO_OK);
}

// Goes through the rates, then the frame modes, flow settings and control lines on one open port.
// It is left open at the end.
void settingsTaken(Backend& b) {
    PortLayer& io = b.io();
    const int p = b.port;
    CONTRACT_COMPARE(io.sio_open(p), SIO_OK);
    // The last rate that was accepted, 0 until there is one. After a refused rate sio_getbaud must
    // still give this one, so a refusal may not alter what the port reports.
    int last = 0;
    for (int code = 0; code < kSioBaudRateCount; ++code) {
        const int rate = kSioBaudRates[code];
        const std::string where = std::to_string(rate) + " bit/s";
        if (b.takesRate(rate)) {
            CONTRACT_COMPARE_AT(io.sio_ioctl(p, code, kSioMode8N1), SIO_OK, where);
            last = rate;
        } else {
            // A rate the device does not run at is refused, never taken in name only.
            CONTRACT_COMPARE_AT(io.sio_ioctl(p, code, kSioMode8N1), SIO_BADPARM, where);
        }
        CONTRACT_COMPARE_AT(io.sio_getbaud(p), last, where);
    }
    // A mode is one value from each of three groups joined by OR: five parities, four data sizes
    // and two stop settings give 40 modes. They are set with rate code 12, which leaves the port
    // at 9600.
    for (int parity : {kSioParityNone, kSioParityOdd, kSioParityEven, kSioParityMark, kSioParitySpace})
        for (int data : {kSioDataBits5, kSioDataBits6, kSioDataBits7, kSioDataBits8})
            for (int stop : {kSioStopBits1, kSioStopBits2})
                CONTRACT_COMPARE_AT(io.sio_ioctl(p, 12, parity | data | stop), SIO_OK,
                                    "mode " + std::to_string(parity | data | stop));
    for (int flow : {kSioFlowHardware, kSioFlowSoftware, kSioFlowHardware | kSioFlowSoftware, 0})
        CONTRACT_COMPARE_AT(io.sio_flowctrl(p, flow), SIO_OK, "flow " + std::to_string(flow));
    for (int state : {0, 1}) {
        CONTRACT_COMPARE_AT(io.sio_DTR(p, state), SIO_OK, "state " + std::to_string(state));
        CONTRACT_COMPARE_AT(io.sio_RTS(p, state), SIO_OK, "state " + std::to_string(state));
    }
    // The rate from the mode loop must have survived the changes to flow control and to the two
    // lines.
    CONTRACT_COMPARE(io.sio_getbaud(p), 9600);
}

// A setting the port has already is taken again, and so are the others beside it.
void settingsRepeated(Backend& b, int mode) {
    PortLayer& io = b.io();
    const int p = b.port;
    CONTRACT_COMPARE(io.sio_open(p), SIO_OK);
    CONTRACT_COMPARE(io.sio_ioctl(p, 12, mode), SIO_OK);
    CONTRACT_COMPARE(io.sio_ioctl(p, 12, mode), SIO_OK);
    CONTRACT_COMPARE(io.sio_flowctrl(p, kSioFlowHardware), SIO_OK);
    CONTRACT_COMPARE(io.sio_flowctrl(p, kSioFlowHardware), SIO_OK);
    // Only the rate differs now, 19200 after 9600; the frame mode is the same and hardware flow
    // control is still on.
    CONTRACT_COMPARE(io.sio_ioctl(p, 13, mode), SIO_OK);
    CONTRACT_COMPARE(io.sio_flowctrl(p, 0), SIO_OK);
    CONTRACT_COMPARE(io.sio_ioctl(p, 13, mode), SIO_OK);
    CONTRACT_COMPARE(io.sio_getbaud(p), 19200);
    CONTRACT_COMPARE(io.sio_close(p), SIO_OK);
}

// First the value found after opening is set back unchanged, then ms is set and read. The result
// must be exactly ms, with no rounding to coarser steps, for 0 and INT_MAX as well.
void writeTimeoutRoundTrip(Backend& b, int ms) {
    PortLayer& io = b.io();
    const int p = b.port;
    CONTRACT_COMPARE(io.sio_open(p), SIO_OK);
    int t = -1;
    CONTRACT_COMPARE(io.sio_GetWriteTimeouts(p, t), SIO_OK);
    CONTRACT_VERIFY(t >= 0, "what is read can be handed back");
    CONTRACT_COMPARE(io.sio_SetWriteTimeouts(p, t), SIO_OK);
    CONTRACT_COMPARE(io.sio_SetWriteTimeouts(p, ms), SIO_OK);
    CONTRACT_COMPARE(io.sio_GetWriteTimeouts(p, t), SIO_OK);
    CONTRACT_COMPARE(t, ms);
}

// A write timeout belongs to one connection: the next open starts at the default.
void writeTimeoutResetOnOpen(Backend& b, int ms) {
    PortLayer& io = b.io();
    const int p = b.port;
    CONTRACT_COMPARE(io.sio_open(p), SIO_OK);
    CONTRACT_COMPARE(io.sio_SetWriteTimeouts(p, ms), SIO_OK);
    CONTRACT_COMPARE(io.sio_close(p), SIO_OK);
    CONTRACT_COMPARE(io.sio_open(p), SIO_OK);
    // Starts at -1 so that a call which leaves the output alone can't pass for the default.
    int t = -1;
    CONTRACT_COMPARE(io.sio_GetWriteTimeouts(p, t), SIO_OK);
    CONTRACT_COMPARE(t, kSioDefaultWriteTimeoutMs);
    CONTRACT_COMPARE(io.sio_close(p), SIO_OK);
}

// The zero-length calls must give 0 and move no data: the bytes compared after them are complete
// and start at the first one. The skip comes before the open, so a skipped case leaves the port
// untouched.
void dataBothWays(Backend& b, int capacity) {
    if (!b.carriesBytes()) throw Skipped{"this backend carries Modbus TCP frames, not any bytes"};
    PortLayer& io = b.io();
    const int p = b.port;
    CONTRACT_COMPARE(io.sio_open(p), SIO_OK);
    CONTRACT_COMPARE(io.sio_ioctl(p, 12, kSioMode8N1), SIO_OK);
    ByteArray all;
    // 300 values run through 0 to 255 and on to 43, so each byte value occurs at least once. A
    // layer that swallows or alters zero bytes, line ends or flow control characters is caught.
    for (int i = 0; i < 300; ++i) all.push_back(static_cast<std::uint8_t>(i));
    CONTRACT_COMPARE(io.sio_write(p, all.data(), 0), 0);
    CONTRACT_COMPARE(io.sio_write(p, all.data(), int(all.size())), int(all.size()));
    CONTRACT_COMPARE(b.received(all.size()), all);

    std::uint8_t none[4];
    CONTRACT_COMPARE(io.sio_read(p, none, 0), 0);
    CONTRACT_VERIFY(b.send(all), "the far end sends");
    bool inRange = false;
    // With a capacity of 7 the 300 bytes need at least 43 reads, with 1 they need 300, and 1024
    // has room for the whole. Data that doesn't fit one read must wait for the next.
    CONTRACT_COMPARE(readAll(io, p, all.size(), capacity, inRange), all);
    CONTRACT_VERIFY(inRange, "every read gives 0 to capacity bytes");
    CONTRACT_COMPARE(io.sio_read(p, none, 0), 0);
}

// What is checked is that 1000 reads on an idle port give 0. The time taken is handed to note and
// has no limit, so a slow machine doesn't fail the case.
void readsReturnAtOnce(Backend& b, const Note& note) {
    PortLayer& io = b.io();
    const int p = b.port;
    CONTRACT_COMPARE(io.sio_open(p), SIO_OK);
    std::uint8_t buf[1024];
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) CONTRACT_COMPARE(io.sio_read(p, buf, sizeof buf), 0);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    note("1000 reads with nothing there took " + std::to_string(us.count()) + " us");
}

// Follows one connection from its first bytes to its end. The two bytes are read before the
// hang-up, so no data is left waiting that a later read could return instead of SIO_HANGUP.
void farEndGone(Backend& b) {
    if (!b.canHangUp()) throw Skipped{"this backend has no far end that can go away"};
    PortLayer& io = b.io();
    const int p = b.port;
    CONTRACT_COMPARE(io.sio_open(p), SIO_OK);
    CONTRACT_VERIFY(b.send({'a', 'b'}), "the far end sends");
    bool inRange = false;
    // The extra brackets keep the comma inside the braces from splitting the macro's argument in
    // two.
    CONTRACT_COMPARE(readAll(io, p, 2, 64, inRange), (ByteArray{'a', 'b'}));
    b.hangUp();
    // Reads say SIO_HANGUP, at once and from then on (a caller waiting for
    // an answer learns at once that none can come); writes fail. Where the
    // system tells reads nothing, they give nothing until a write has failed.
    std::uint8_t buf[64] = {};
    if (b.readsSeeHangUp()) {
        const auto start = std::chrono::steady_clock::now();
        int n = 0;
        // The end of the connection may take a moment to arrive, so empty reads are repeated for
        // up to two seconds. The first result other than 0 ends the loop and must be SIO_HANGUP.
        while ((n = io.sio_read(p, buf, sizeof buf)) == 0 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        }
        CONTRACT_COMPARE(n, SIO_HANGUP);
    } else {
        for (int i = 0; i < 100; ++i) {
            const int n = io.sio_read(p, buf, sizeof buf);
            CONTRACT_VERIFY(n == 0 || n == SIO_HANGUP, describe(n));
        }
    }
    // The port is still open on this side and must take settings. The short timeout limits how
    // long one of the writes below can wait.
    CONTRACT_COMPARE(io.sio_SetWriteTimeouts(p, 100), SIO_OK);
    int w = 0;
    // The first writes after a hang-up may still be accepted by the system, so up to 100 are tried
    // until one fails.
    for (int i = 0; i < 100 && w >= 0; ++i) w = io.sio_write(p, buf, 8);
    CONTRACT_COMPARE(w, SIO_HANGUP);
    // Once a write has failed, reads must report the hang-up as well, also on a backend whose
    // reads gave nothing before. It has to stay that way for each of the 1000 reads.
    for (int i = 0; i < 1000; ++i) CONTRACT_COMPARE(io.sio_read(p, buf, sizeof buf), SIO_HANGUP);
    // A lost connection is still closed by the caller: the first close succeeds and the second
    // finds the port not open.
    CONTRACT_COMPARE(io.sio_close(p), SIO_OK);
    CONTRACT_COMPARE(io.sio_close(p), SIO_NOTOPEN);
}

std::vector<Case> makeCases() {
    std::vector<Case> all;
    // Most checks have nothing to report, so this wraps them and drops the note argument of a
    // Case.
    const auto add = [&](std::string name, std::function<void(Backend&)> run) {
        all.push_back({std::move(name), [run](Backend& b, const Note&) { run(b); }});
    };
    // Each refused call gives two cases, port open and port closed. Capturing r by reference works
    // because the table is static; open is a loop variable and has to be copied.
    for (const Refused& r : refusedCalls())
        for (bool open : {true, false})
            add(std::string("refusedArguments: ") + r.name + ", port " + (open ? "open" : "closed"),
                [&r, open](Backend& b) { refusedArguments(b, r, open); });
    for (int port : {0, -1, kSioMaxPort + 1, INT_MIN, INT_MAX})
        add("portNumbersOutOfRange: " + std::to_string(port), [port](Backend& b) { portNumberOutOfRange(b, port); });
    add("notOpen", notOpen);
    add("openIsExclusive", openIsExclusive);
    add("settingsTaken", settingsTaken);
    // This table is local and gone when the function returns, so the cases below copy their entry
    // f instead of referring to it.
    const struct {
        const char* name;
        int mode;
    } framings[] = {
        {"8N1", kSioMode8N1},
        {"8E1", kSioDataBits8 | kSioParityEven},
        {"8O2", kSioDataBits8 | kSioParityOdd | kSioStopBits2},
        {"8M1", kSioDataBits8 | kSioParityMark},
        {"7S1", kSioDataBits7 | kSioParitySpace},
    };
    for (const auto& f : framings)
        add(std::string("settingsRepeated: ") + f.name, [f](Backend& b) { settingsRepeated(b, f.mode); });
    // Includes both ends of the accepted range, 0 and INT_MAX, and uneven values such as 1707 that
    // would show rounding.
    for (int ms : {0, 1, 100, 512, 1707, 60000, INT_MAX})
        add("writeTimeoutRoundTrip: " + std::to_string(ms) + " ms", [ms](Backend& b) { writeTimeoutRoundTrip(b, ms); });
    for (int ms : {0, 100, 512, 60000})
        add("writeTimeoutResetOnOpen: " + std::to_string(ms) + " ms, close, open",
            [ms](Backend& b) { writeTimeoutResetOnOpen(b, ms); });
    for (int capacity : {1, 7, 1024})
        add("dataBothWays: reads of " + std::to_string(capacity),
            [capacity](Backend& b) { dataBothWays(b, capacity); });
    // Added directly and not through add, because it needs the note argument.
    all.push_back({"readsReturnAtOnce", readsReturnAtOnce});
    add("farEndGone", farEndGone);
    return all;
}

}   // namespace

// The list is built at the first call and the same one is returned from then on, so references to
// its entries stay valid until the program ends.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = makeCases();
    return all;
}

// Each call gives a new backend with its port closed, owned by the caller. A name other than these
// two gives a null pointer, which the caller has to check for.
std::unique_ptr<Backend> makeMemoryBackend(const std::string& name) {
    if (name == "fake") return std::make_unique<FakeBackend>();
    if (name == "mbap") return std::make_unique<MbapBackend>();
    return nullptr;
}

}   // namespace contract
