/*
 * Imitates serial ports with maps keyed by port number. The do* methods note their call first,
 * then check scripted failures and the open state, and only then change anything, so refused calls
 * show up in calls as well. Input goes from feed() through a queue per port to doRead; output goes
 * to the call record and to onWrite, whose listener may feed an answer straight back.
 */
#include "FakePortLayer.h"

#include <algorithm>

// Returns 0 when nothing is scripted for op, so callers take any other value as the result to hand
// back.
int FakePortLayer::fail(const std::string& op) const {
    auto it = failOp.find(op);
    return it == failOp.end() ? 0 : it->second;
}

void FakePortLayer::feed(int port, const ByteArray& bytes) {
    // Creates the queue on first use, whether or not the port is open; opening and closing leave
    // it alone, so bytes fed early are read after the open.
    auto& q = m_in[port];
    q.insert(q.end(), bytes.begin(), bytes.end());
}

std::size_t FakePortLayer::pending(int port) const {
    auto it = m_in.find(port);
    return it == m_in.end() ? 0 : it->second.size();
}

int FakePortLayer::baudCode(int port) const {
    auto it = m_baud.find(port);
    return it == m_baud.end() ? -1 : it->second;
}

int FakePortLayer::writeTimeout(int port) const {
    auto it = m_timeout.find(port);
    return it == m_timeout.end() ? -1 : it->second;
}

std::vector<ByteArray> FakePortLayer::writes(int port) const {
    std::vector<ByteArray> out;
    for (const auto& c : calls)
        if (c.op == "write" && c.port == port) out.push_back(c.data);
    return out;
}

int FakePortLayer::count(const std::string& op) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.op == op; }));
}

int FakePortLayer::count(const std::string& op, int port) const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.op == op && c.port == port; }));
}

int FakePortLayer::doOpen(int port) {
    calls.push_back({"open", port, {}, {}});
    // The scripted failure comes before the real checks, so it shows even for a port that is
    // missing or already open.
    if (int f = fail("open")) return f;
    if (!openable.count(port)) return SIO_NODEVICE;
    if (m_open.count(port)) return SIO_BUSY;
    m_open.insert(port);
    m_baud.erase(port);   // a port opens without a rate, as a real one does
    m_timeout.erase(port);   // and with the default write timeout
    return SIO_OK;
}

int FakePortLayer::doClose(int port) {
    calls.push_back({"close", port, {}, {}});
    // erase returns how many ports it removed, so closing twice gives SIO_OK and then SIO_NOTOPEN.
    return m_open.erase(port) ? SIO_OK : SIO_NOTOPEN;
}

int FakePortLayer::doIoctl(int port, int baudCode, int mode) {
    calls.push_back({"ioctl", port, {baudCode, mode}, {}});
    if (int f = fail("ioctl")) return f;
    if (!m_open.count(port)) return SIO_NOTOPEN;
    m_baud[port] = baudCode;
    return SIO_OK;
}

int FakePortLayer::doFlowctrl(int port, int mode) {
    calls.push_back({"flowctrl", port, {mode}, {}});
    if (int f = fail("flowctrl")) return f;
    return m_open.count(port) ? SIO_OK : SIO_NOTOPEN;
}

int FakePortLayer::doDTR(int port, int state) {
    calls.push_back({"DTR", port, {state}, {}});
    if (int f = fail("DTR")) return f;
    return m_open.count(port) ? SIO_OK : SIO_NOTOPEN;
}

int FakePortLayer::doRTS(int port, int state) {
    calls.push_back({"RTS", port, {state}, {}});
    if (int f = fail("RTS")) return f;
    return m_open.count(port) ? SIO_OK : SIO_NOTOPEN;
}

int FakePortLayer::doGetbaud(int port, int rate) {
    calls.push_back({"getbaud", port, {}, {}});
    if (!m_open.count(port)) return SIO_NOTOPEN;
    // Without an override the requested rate comes back unchanged, as if the port had matched it
    // exactly.
    return getbaudOverride >= 0 ? getbaudOverride : rate;
}

int FakePortLayer::doGetWriteTimeouts(int port, int&) {
    calls.push_back({"GetWriteTimeouts", port, {}, {}});
    return m_open.count(port) ? SIO_OK : SIO_NOTOPEN;
}

int FakePortLayer::doSetWriteTimeouts(int port, int totalMs) {
    calls.push_back({"SetWriteTimeouts", port, {totalMs}, {}});
    if (!m_open.count(port)) return SIO_NOTOPEN;
    m_timeout[port] = totalMs;
    return SIO_OK;
}

int FakePortLayer::doWrite(int port, const std::uint8_t* data, int len) {
    ByteArray bytes(data, data + len);
    // Records the whole request, before any limit. With writeLimit 3 and 8 bytes given, calls
    // holds 8 bytes, while onWrite gets 3 and the result is 3.
    calls.push_back({"write", port, {len}, bytes});
    if (!m_open.count(port)) return SIO_NOTOPEN;
    if (const int f = fail("write")) return f;
    if (writeLimit >= 0 && writeLimit < len) {
        bytes.resize(static_cast<std::size_t>(writeLimit));
        len = writeLimit;
    }
    // Runs before the write returns, so an answer fed here is already waiting when the caller next
    // reads.
    if (onWrite) onWrite(port, baudCode(port), bytes);
    return len;
}

int FakePortLayer::doRead(int port, std::uint8_t* buf, int capacity) {
    if (recordReads) calls.push_back({"read", port, {capacity}, {}});
    if (!m_open.count(port)) return SIO_NOTOPEN;
    if (const int rc = fail("read")) return rc;
    auto& q = m_in[port];
    // Takes what is there and never waits: with 5 bytes queued and room for 3, it returns 3 and
    // leaves 2 for the next read; an empty queue gives 0.
    const int n = std::min<int>(capacity, static_cast<int>(q.size()));
    std::copy(q.begin(), q.begin() + n, buf);
    q.erase(q.begin(), q.begin() + n);
    return n;
}

std::string FakePortLayer::doDeviceName(int port) const { return "/dev/fake" + std::to_string(port); }
