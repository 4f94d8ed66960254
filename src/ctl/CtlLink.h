#pragma once
// CtlLink: one serial port driven request by request for tq38ctl.
//
// Blocking use of the port layer: a request is written whole, then the port
// is read until the reply is complete (its expected length, or an exception
// reply) or the timeout has passed. Bytes waiting before a request are
// discarded first, so an answer is only ever credited to its own request.
// The line is 8N1 without flow control, DTR and RTS on. Time comes from a
// CtlClock, so the logic runs on simulated time in tests. Plain C++: no Qt.
#include "ByteArray.h"
#include "PortLayer.h"
#include "ReplyRules.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ctl {

// Every reply is judged by the module's reply rules.
using namespace ReplyRules;

class CtlClock {
public:
    virtual ~CtlClock() = default;
    virtual std::int64_t nowMs() = 0;   // monotonic milliseconds
    virtual void sleepMs(int ms) = 0;   // waits ms (>= 1) milliseconds
};

// Real time: the monotonic (steady) clock and the standard library's sleep.
class SystemClock : public CtlClock {
public:
    std::int64_t nowMs() override;
    void sleepMs(int ms) override;
};

struct Exchange {
    ByteArray request;
    ByteArray reply;            // the module's answer (without the adapter's echo)
    ByteArray echo;             // the adapter's echo of the request, removed; empty when none
    bool echoNoticed = false;   // an echo recognised on a link not told of it (EchoMode::Detect)
    // A write answered by exactly one copy of itself on a port not yet known
    // to echo or not: the module's answer, or an echoing adapter's copy with
    // no module behind it. The two cannot be told apart from this exchange.
    bool onlyOwnCopy = false;
    ReplyVerdict verdict;
    std::int64_t sentMs = 0;   // clock reading when the request was written
    std::int64_t doneMs = 0;   // when the reply was complete or the wait ended
    int timeoutMs = 0;
    int writeError = 0;   // SioError of a failed write, 0 when written
    int readError = 0;    // SioError of a failed read (a dropped connection), 0 when none
    int staleBytes = 0;   // bytes dropped just before the request went out (an earlier answer, late)
    Framing framing = Framing::Rtu;   // how reply came: with its CRC, or in a Modbus TCP frame
    bool ok() const { return verdict.ok(); }
    // Register i (from 0) of a sound answer to a read.
    std::uint16_t value(std::size_t i) const { return ReplyRegister(reply, i, CrcLength(framing)); }
    // Why a sound answer to a read holds a value the module cannot have; "" when none.
    std::string impossible() const { return ImpossibleValue(request, reply, framing); }
};

// True when the bytes received after request make a whole exchange (the
// adapter's echo, when mode expects or finds one, and a complete answer), or
// are more than any answer.
bool ReceivedComplete(const ByteArray& request, const ByteArray& received, EchoMode mode,
                      Framing framing = Framing::Rtu);

// Fills ex.echo, ex.reply and ex.verdict from the bytes received after
// ex.request: the echo split off as mode says, a missing expected echo
// reported as ReplyStatus::NoEcho; the answer judged in ex.framing.
void JudgeReceived(Exchange& ex, const ByteArray& received, EchoMode mode);

class CtlLink {
public:
    // open() result for a rate without a line setting in this port layer.
    static constexpr int kRateRefused = -100;

    CtlLink(PortLayer& io, CtlClock& clock);
    ~CtlLink();
    CtlLink(const CtlLink&) = delete;
    CtlLink& operator=(const CtlLink&) = delete;

    // Trace sink: gets one line per frame or event, without a time stamp
    // ("TX COM3 00 03 ...", "RX COM3 ...", "RX COM3 nothing within 116 ms").
    void setTrace(std::function<void(const std::string&)> sink) { m_trace = std::move(sink); }
    void trace(const std::string& line) const;

    // Opens port at rate (closing whatever this link held). 0, kRateRefused
    // (nothing opened), or the SioError of the step that failed (closed again).
    // name: how the trace shows the port ("" gives "COMn").
    int open(int port, int rate, const std::string& name = std::string());
    void close();
    bool isOpen() const { return m_open; }
    int port() const { return m_port; }
    int rate() const { return m_rate; }
    const std::string& name() const { return m_name; }
    PortLayer& io() { return m_io; }

    // Reads and drops what is waiting on the open port; returns the count.
    int discardInput();

    // How the adapter's echo is treated (EchoMode::Detect unless the user
    // says the adapter echoes). Once an echo is recognised on a port, every
    // later exchange there expects it, so a write is never confirmed by its
    // echo alone; once an answer without an echo has come, the port is known
    // not to echo. Opening another port detects again. Until the port is
    // known, a write answered by one copy of itself waits out its timeout for
    // a second copy (the module's answer behind the echo) and is marked
    // Exchange::onlyOwnCopy when none comes.
    void setEchoMode(EchoMode mode) {
        m_echoMode = m_portEchoMode = mode;
        m_portEcho = PortEchoOf(mode);
    }
    bool echoExpected() const { return m_portEchoMode == EchoMode::Expected; }

    // How answers come on this link: RTU frames with their CRC (a serial line,
    // a serial device server), or station and PDU without one (a Modbus TCP
    // gateway, whose port layer takes its frames apart).
    void setFraming(Framing f) { m_framing = f; }
    Framing framing() const { return m_framing; }
    // Whether the port open now is known to echo or not.
    bool echoKnown() const { return m_portEcho != ReplyRules::PortEcho::Unknown; }

    // After an exchange that failed (no answer, or a wrong one), the next
    // transact first waits until the line has been quiet for as long as the
    // failed exchange waited (at most four times that in all), dropping what
    // comes: a module that answered late would otherwise answer into the next
    // request, and an answer to a read carries no register number. On by
    // default; a scan that changes the station with every probe (the station
    // byte tells a late answer apart) turns it off.
    void setSettleAfterFailure(bool on) { m_settleOn = on; }

    // A program that has just opened the port cannot know what an earlier one
    // left in flight there: an answer that came too late for it would pass
    // for the answer to this one's first read. The next read on the open port
    // first drops what is waiting and waits until the line has been quiet for
    // ms (at most four times that in all), as after a failed exchange. A
    // write's answer repeats its register and value, so a late answer to
    // anything else cannot pass for it: writes do not wait. Cleared by close().
    void expectQuietLine(int ms) { m_openQuietMs = ms; }
    // Waits now for the quiet line still owed (after the open or a failed
    // exchange), so that what follows is timed from a quiet line.
    void awaitQuietLine();

    // Writes request and collects its reply for at most timeoutMs. quietFirst
    // false: a read that only tells whether the port echoes (its value is not
    // used) goes out without the wait of expectQuietLine().
    Exchange transact(const ByteArray& request, int timeoutMs, bool quietFirst = true);

    // Wire time of request and reply at rate, rounded up, plus 100 ms.
    static int DefaultTimeoutMs(const ByteArray& request, int rate);
    // Wire time in ms of request and its normal reply at rate, rounded up.
    static int WireTimeMs(const ByteArray& request, int rate);

private:
    // What a port is known to do under the echo mode set: an adapter said to
    // echo echoes, a gateway's link has no copy, else nothing is known yet.
    static PortEcho PortEchoOf(EchoMode mode) {
        return mode == EchoMode::Expected ? PortEcho::Echoes
               : mode == EchoMode::None   ? PortEcho::None
                                          : PortEcho::Unknown;
    }
    PortLayer& m_io;
    CtlClock& m_clock;
    std::function<void(const std::string&)> m_trace;
    bool m_open = false;
    int m_port = 0;
    int m_rate = 0;
    std::string m_name;
    EchoMode m_echoMode = EchoMode::Detect;       // as set
    EchoMode m_portEchoMode = EchoMode::Detect;   // on the port open now
    ReplyRules::PortEcho m_portEcho = ReplyRules::PortEcho::Unknown;   // what the port open now has shown
    Framing m_framing = Framing::Rtu;

    bool m_settleOn = true;
    int m_settleMs = 0;      // quiet time owed before the next request
    int m_openQuietMs = 0;   // quiet time owed before the first read since the open

    void settle(int ms);
};

}   // namespace ctl
