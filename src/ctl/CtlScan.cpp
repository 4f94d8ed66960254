/*
 * Sends one request to several ports at one rate and waits for the answers side by side, so a
 * round takes about one wait instead of one per port. round() opens and empties the ports, then
 * collect() writes to those that opened, polls them in turn and judges what came. Both work on the
 * same PortProbe entries, reached through Live. An accepted answer ends the wait for the ports
 * still pending. The order of rates for a fast scan is kept here too and checked at compile time.
 */
#include "CtlScan.h"

#include "CommandSet.h"
#include "FrameCodec.h"
#include "ReplyRules.h"

#include <array>

namespace ctl {

namespace {

// The fast scan's order of preference: the rates modules are most often set to first.
constexpr std::array<int, CommandSet::kDeviceRates.size() - 1> kFastRates = {
    {9600, 19200, 115200, 38400, 57600, 4800, 2400, 1200, 600, 300, 56000}};

// order holds each rate of the module's table once, but the unusable one.
template <std::size_t N> constexpr bool isEveryUsableRate(const std::array<int, N>& order) {
    for (int rate : CommandSet::kDeviceRates) {
        int seen = 0;
        for (int r : order) seen += r == rate ? 1 : 0;
        // A usable rate must be seen exactly once and the unusable one not at all. With one slot
        // fewer than the table has rates, that leaves no room for a rate from outside it.
        if (seen != (rate == CommandSet::kUnusableRate ? 0 : 1)) return false;
    }
    return true;
}
static_assert(isEveryUsableRate(kFastRates),
              "the fast scan tries every rate of the module's table but the unusable one");

}   // namespace

const std::vector<int>& FastRates() {
    static const std::vector<int> rates(kFastRates.begin(), kFastRates.end());
    return rates;
}

// A port that opened, for the length of one round. It owns the link, while probe points into the
// vector round() returns.
struct ParallelProbe::Live {
    std::unique_ptr<CtlLink> link;
    PortProbe* probe = nullptr;
    bool done = false;
    ByteArray received;   // the adapter's echo, when there is one, and the answer
};

std::vector<PortProbe> ParallelProbe::round(const std::vector<int>& ports, int rate, const ByteArray& request,
                                            int waitMs) {
    // Sized once and never grown, since Live keeps pointers to its elements. Results stay in the
    // order of ports, including those that did not open.
    std::vector<PortProbe> out(ports.size());
    std::vector<Live> live;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        PortProbe& p = out[i];
        p.port = ports[i];
        p.rate = rate;
        auto link = std::make_unique<CtlLink>(m_io, m_clock);
        if (m_trace) link->setTrace(m_trace);
        const int rc = link->open(p.port, rate);
        if (rc != 0) {
            p.result = rc == CtlLink::kRateRefused ? "rate-refused" : "no-open";
            // kRateRefused is no SioError, so it shows only in result and openError stays 0.
            p.openError = rc == CtlLink::kRateRefused ? 0 : rc;
            continue;
        }
        link->discardInput();
        live.push_back(Live{std::move(link), &p, false, ByteArray()});
    }
    // Called once all ports are open, so that slow opens do not eat into the wait of a port
    // already written to.
    collect(live, request, waitMs);
    for (Live& l : live) l.link->close();
    return out;
}

// Writes request on every live port, then reads them in turn.
void ParallelProbe::collect(std::vector<Live>& live, const ByteArray& request, int waitMs) {
    for (Live& l : live) {
        Exchange& ex = l.probe->ex;
        ex.request = request;
        ex.timeoutMs = waitMs;
        l.link->trace("TX COM" + std::to_string(l.probe->port) + " " + FrameCodec::GetHEXString(request));
        ex.sentMs = m_clock.nowMs();
        const int w = m_io.sio_write(l.probe->port, request.data(), static_cast<int>(request.size()));
        if (w != static_cast<int>(request.size())) {
            ex.writeError = w < 0 ? w : SIO_TIMEOUT;
            l.done = true;
        }
    }
    std::size_t open = live.size();
    bool found = false;
    std::uint8_t buf[512];
    while (!found && open > 0) {
        bool got = false;
        for (Live& l : live) {
            if (l.done) continue;
            Exchange& ex = l.probe->ex;
            const int n = m_io.sio_read(l.probe->port, buf, sizeof buf);
            if (n > 0) {
                got = true;
                l.received.insert(l.received.end(), buf, buf + n);
            }
            const bool complete = ReceivedComplete(request, l.received, m_echoMode);
            // The deadline counts from this port's own write. It is tested after the read, so an
            // answer that arrived by then still counts as complete.
            if (complete || n < 0 || m_clock.nowMs() >= ex.sentMs + waitMs) {
                l.done = true;
                --open;
                ex.doneMs = m_clock.nowMs();
                if (complete) {
                    JudgeReceived(ex, l.received, m_echoMode);
                    // A sound answer that m_answerCheck turns down finishes its port but not the
                    // round; the others go on waiting.
                    found = found || (ex.ok() && (!m_answerCheck || m_answerCheck(ex)));
                }
            }
        }
        // Sleeps only after a pass that brought no bytes from any port; on a simulated clock this
        // also moves the time towards the deadlines.
        if (!got && !found && open > 0) m_clock.sleepMs(1);
    }
    for (Live& l : live) {
        Exchange& ex = l.probe->ex;
        if (!l.done) {
            // Left when another port answered: what has come already is kept
            // (an adapter's echo names the port as echoing).
            const int n = m_io.sio_read(l.probe->port, buf, sizeof buf);
            if (n > 0) l.received.insert(l.received.end(), buf, buf + n);
            ex.doneMs = m_clock.nowMs();
        }
        JudgeReceived(ex, l.received, m_echoMode);
        // Set after JudgeReceived, which fills in the verdict and would otherwise replace this
        // reason.
        if (ex.writeError != 0) ex.verdict.reason = std::string("write failed: ") + SioErrorText(ex.writeError);
        // "left" marks a port given up early without a sound answer, so it is not mistaken for one
        // that stayed silent for its full wait.
        l.probe->result = l.done || ex.verdict.ok() ? StatusName(ex.verdict.status) : "left";
        const std::string name = "COM" + std::to_string(l.probe->port);
        l.link->trace(l.received.empty()
                          ? "RX " + name + " nothing within " + std::to_string(ex.doneMs - ex.sentMs) + " ms"
                          : "RX " + name + " " + FrameCodec::GetHEXString(l.received));
        if (!ex.echo.empty()) l.link->trace("-- " + name + " the adapter's echo of the request removed");
    }
}

}   // namespace ctl
