/*
 * Sends one request at a time over a serial port and turns the bytes that come back into a judged
 * Exchange. A port has to be opened first; transact then waits out any quiet time owed, drops
 * stale bytes, writes, reads until the reply is complete or the deadline passes, and has the bytes
 * split into echo and answer. Two things carry over from one exchange to the next: what the port
 * has shown about echoing, and the quiet time a failure leaves owed. Time is read through the
 * clock object, so waits and deadlines follow simulated time too.
 */
#include "CtlLink.h"

#include "FrameCodec.h"
#include "Global.h"
#include "Module.h"
#include "QuietLine.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace ctl {

std::int64_t SystemClock::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Below 1 ms is raised to 1, so a polling loop always gives up the processor.
void SystemClock::sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms < 1 ? 1 : ms)); }

CtlLink::CtlLink(PortLayer& io, CtlClock& clock) : m_io(io), m_clock(clock) {}

CtlLink::~CtlLink() { close(); }

void CtlLink::trace(const std::string& line) const {
    if (m_trace) m_trace(line);
}

int CtlLink::open(int port, int rate, const std::string& name) {
    close();
    // m_port outlives close(), so reopening the same port at another rate keeps what was learned
    // about its echo; only a different port number starts detection again.
    if (port != m_port) {
        m_portEchoMode = m_echoMode;
        m_portEcho = PortEchoOf(m_echoMode);
    }
    m_name = name.empty() ? "COM" + std::to_string(port) : name;
    // Checked after close(), so a refused rate still leaves the link closed.
    const int code = Global::GetBaudCode(rate);
    if (code < 0) return kRateRefused;
    int rc = m_io.sio_open(port);
    if (rc != 0) {
        m_io.sio_close(port);
        return rc < 0 ? rc : SIO_FAIL;
    }
    // m_open is not yet set here, so close() would not release the port; each failing step has to
    // do it itself. A positive code is reported as SIO_FAIL.
    const auto fail = [&](int r) {
        m_io.sio_close(port);
        return r < 0 ? r : SIO_FAIL;
    };
    if ((rc = m_io.sio_ioctl(port, code, kSioMode8N1)) != 0) return fail(rc);
    if ((rc = m_io.sio_flowctrl(port, 0)) != 0) return fail(rc);
    if ((rc = m_io.sio_DTR(port, 1)) != 0) return fail(rc);
    if ((rc = m_io.sio_RTS(port, 1)) != 0) return fail(rc);
    // A request of a few bytes is on the line well within this at any rate from 50 bit/s.
    m_io.sio_SetWriteTimeouts(port, Module::FrameWriteTimeoutMs(rate));
    m_open = true;
    m_port = port;
    m_rate = rate;
    return 0;
}

void CtlLink::close() {
    m_settleMs = m_openQuietMs = 0;   // a new line setting starts clean
    if (!m_open) return;
    m_io.sio_close(m_port);
    m_open = false;
}

int CtlLink::discardInput() {
    if (!m_open) return 0;
    int total = 0;
    std::uint8_t buf[1024];
    for (int i = 0; i < 64; ++i) {   // bounded: a line that never stops talking cannot hold us here
        // A read error ends the loop like an empty port and is not reported from here. One call
        // drops at most 64 x 1024 = 65536 bytes.
        const int n = m_io.sio_read(m_port, buf, sizeof buf);
        if (n <= 0) break;
        total += n;
    }
    return total;
}

bool ReceivedComplete(const ByteArray& request, const ByteArray& received, EchoMode mode, Framing framing) {
    const bool complete = framing == Framing::Rtu ? ExchangeComplete(request, received, mode)
                                                  : ReplyComplete(request, received, framing);   // no echo comes
    // The request's size is added to leave room for its echo in front of the longest frame.
    return complete || received.size() > Module::kMaxFrame + request.size();   // more is noise
}

void JudgeReceived(Exchange& ex, const ByteArray& received, EchoMode mode) {
    EchoSplit split = ex.framing == Framing::Rtu ? SplitEcho(ex.request, received, mode)
                                                 : SplitEcho(ex.request, received, EchoMode::None);
    ex.echo = std::move(split.echo);
    ex.reply = std::move(split.answer);
    ex.verdict = CheckReply(ex.request, ex.reply, ex.framing);
    if (!ex.echo.empty()) {
        // Only the reason is reworded; the status stays the one CheckReply gave the empty reply.
        if (ex.reply.empty()) ex.verdict.reason = "only the adapter's echo of the request came back";
    } else if (split.missing && !received.empty()) {
        ex.verdict.status = ReplyStatus::NoEcho;
        ex.verdict.reason = "the adapter's echo of the request did not come first (leave out --echo if the "
                            "adapter does not echo)";
    }
}

void CtlLink::awaitQuietLine() {
    if (!m_open) return;
    // The larger wait covers both debts, they are not added: 116 ms and 200 ms owed make one wait
    // of 200 ms.
    settle(std::max(m_settleMs, m_openQuietMs));
    m_settleMs = m_openQuietMs = 0;
}

Exchange CtlLink::transact(const ByteArray& request, int timeoutMs, bool quietFirst) {
    Exchange ex;
    ex.request = request;
    ex.timeoutMs = timeoutMs;
    ex.framing = m_framing;
    const std::string& name = m_name;
    if (!m_open) {
        ex.writeError = SIO_NOTOPEN;
        ex.verdict = CheckReply(request, {});
        ex.verdict.reason = "port not open";
        return ex;
    }
    // A write, or a read with quietFirst false, leaves the open's quiet time owed to a later read.
    // The wait after a failed exchange is paid by whichever request comes next.
    const bool openQuiet = quietFirst && !IsWriteRequest(request);
    settle(std::max(m_settleMs, openQuiet ? m_openQuietMs : 0));
    m_settleMs = 0;
    if (openQuiet) m_openQuietMs = 0;
    ex.staleBytes = discardInput();
    if (ex.staleBytes) trace("-- " + name + " discarded " + std::to_string(ex.staleBytes) + " stale bytes");

    trace("TX " + name + " " + FrameCodec::GetHEXString(request));
    ex.sentMs = m_clock.nowMs();
    const int w = m_io.sio_write(m_port, request.data(), static_cast<int>(request.size()));
    // A short write counts as failed and is reported as SIO_TIMEOUT. Nothing is read, and nothing
    // is learned about the echo.
    if (w != static_cast<int>(request.size())) {
        ex.writeError = w < 0 ? w : SIO_TIMEOUT;
        ex.doneMs = m_clock.nowMs();
        ex.verdict = CheckReply(request, {});
        ex.verdict.reason = std::string("write failed: ") + SioErrorText(ex.writeError);
        trace("-- " + name + " " + ex.verdict.reason);
        return ex;
    }

    // Counted from before the write, so the time spent writing is part of the timeout: sent at
    // 1000 with 116 ms, the wait ends at 1116.
    const std::int64_t deadline = ex.sentMs + timeoutMs;
    ByteArray received;
    std::uint8_t buf[512];
    for (;;) {
        const int n = m_io.sio_read(m_port, buf, sizeof buf);
        if (n > 0) {
            received.insert(received.end(), buf, buf + n);
            // A write's lone copy: the module's answer may still come behind the adapter's echo.
            if (ReceivedComplete(request, received, m_portEchoMode, m_framing) &&
                !AwaitAnswerBehindCopy(m_portEcho, request, received))
                break;
        }
        if (n < 0) {   // the device or the connection went away
            ex.readError = n;
            break;
        }
        // Tested after the read, so the port is read at least once even with a timeout of 0.
        if (m_clock.nowMs() >= deadline) break;
        if (n <= 0) m_clock.sleepMs(1);
    }
    ex.doneMs = m_clock.nowMs();
    if (received.empty()) trace("RX " + name + " nothing within " + std::to_string(timeoutMs) + " ms");
    else trace("RX " + name + " " + FrameCodec::GetHEXString(received));
    JudgeReceived(ex, received, m_portEchoMode);
    if (!ex.echo.empty()) {
        trace("-- " + name + " the adapter's echo of the request removed");
        if (m_portEchoMode == EchoMode::Detect) {
            ex.echoNoticed = true;
            m_portEchoMode = EchoMode::Expected;
        }
    } else if (AwaitAnswerBehindCopy(m_portEcho, request, received) && ex.readError == 0) {
        ex.onlyOwnCopy = true;
        trace("-- " + name + " the answer is a copy of the request: the module's, or an adapter's echo");
    }
    // Must follow the onlyOwnCopy test above, which depends on what was known of the port before
    // this exchange.
    m_portEcho = LearnEcho(m_portEcho, request, received, ex.echo.size(), ex.ok());
    // Overrides the verdict on the bytes, so a lone copy of a write followed by a lost connection
    // does not pass as confirmed.
    if (ex.readError != 0) {
        ex.verdict.status = ReplyStatus::WrongLength;
        ex.verdict.reason = std::string("the connection was lost (") + SioErrorText(ex.readError) + ")" +
                            (received.empty() ? "" : " in the middle of the reply");
        trace("-- " + name + " " + ex.verdict.reason);
    }
    // An exception reply is a complete answer, so no late one is expected and no wait is owed.
    if (m_settleOn && !ex.ok() && ex.verdict.status != ReplyStatus::Exception) m_settleMs = timeoutMs;
    return ex;
}

void CtlLink::settle(int ms) {
    if (ms <= 0) return;
    const std::int64_t start = m_clock.nowMs();
    std::int64_t quietSince = start;
    int dropped = 0;
    // Every dropped batch restarts the quiet time, while the time since start bounds the whole
    // wait. With ms 116 and a last byte at 50, the line counts as quiet at 166.
    while (!QuietLine::Reached(m_clock.nowMs() - start, m_clock.nowMs() - quietSince, ms)) {
        if (const int n = discardInput()) {
            dropped += n;
            quietSince = m_clock.nowMs();
        } else {
            m_clock.sleepMs(1);
        }
    }
    trace("-- " + m_name + " waited " + std::to_string(m_clock.nowMs() - start) + " ms for a quiet line" +
          (dropped ? ", dropped " + std::to_string(dropped) + " late bytes" : ""));
}

// A wire time of 16 ms gives a timeout of 116 ms; the added 100 ms is the module's time to
// respond.
int CtlLink::DefaultTimeoutMs(const ByteArray& request, int rate) { return WireTimeMs(request, rate) + 100; }

int CtlLink::WireTimeMs(const ByteArray& request, int rate) {
    return Module::WireTimeMs(request.size() + ExpectedReplyLength(request), rate);
}

}   // namespace ctl
