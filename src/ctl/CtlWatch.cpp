#include "CtlWatch.h"

#include "CtlResult.h"
#include "CtlSession.h"
#include "FrameCodec.h"
#include "Json.h"
#include "Module.h"
#include "ReplyRules.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace ctl {

namespace {

constexpr int kChannels = Module::kInputCount + Module::kRelayCount;   // IN1-IN4, RY1-RY6
const std::array<const char*, kChannels> kNames = {"IN1", "IN2", "IN3", "IN4", "RY1",
                                                   "RY2", "RY3", "RY4", "RY5", "RY6"};
// While waiting for the next poll, the stop flag is looked at this often.
constexpr int kSleepStepMs = 10;

ByteArray read(std::uint16_t reg, std::uint16_t count, int station) {
    return Module::ReadRequest(reg, count, static_cast<std::uint8_t>(station));
}

// One poll's view: a channel's state, or unknown when its read failed.
struct State {
    std::array<int, kChannels> v;   // 0, 1, or -1 unknown
    State() { v.fill(-1); }
};

class Watcher {
public:
    Watcher(CtlLink& link, CtlClock& clock, const WatchOptions& o, std::ostream& out,
            const std::function<std::string(std::int64_t)>& stamp)
        : m_link(link), m_clock(clock), m_o(o), m_out(out), m_stamp(stamp) {}

    WatchResult run();

private:
    // One request; true with its checked answer, holding only values the
    // module can have. Records when the module was last heard.
    bool ask(const ByteArray& request, Exchange& ex);
    // A round of reads; false as soon as one of them fails (the rest are not
    // sent). inputsAt and relaysAt: when the inputs' and the relays' reads
    // were answered.
    bool poll(State& now, std::int64_t& inputsAt, std::int64_t& relaysAt);
    void report(const State& seen, std::int64_t at);
    void line(Json j, const std::string& text);
    void endWithSilence(std::int64_t start);
    bool stopped() const { return m_o.stop && *m_o.stop; }
    // Ends the watch with exit 2 when the lines' reader has gone; true then.
    bool readerGone();
    bool countReached() const { return m_o.count > 0 && m_r.changes >= m_o.count; }
    int interval() const { return m_o.intervalMs > 0 ? m_o.intervalMs : WatchDefaultIntervalMs(m_o.rate, m_block); }
    int silenceBound() const { return std::max(kWatchSilenceMs, 5 * interval()); }

    CtlLink& m_link;
    CtlClock& m_clock;
    const WatchOptions& m_o;
    std::ostream& m_out;
    const std::function<std::string(std::int64_t)>& m_stamp;
    WatchResult m_r;
    bool m_block = true;   // the six relays in one read
    State m_state;         // as last reported
    bool m_started = false;
    std::int64_t m_lastHeard = 0;
    bool m_heard = false;
    bool m_roundHeard = false;   // the round under way had an answer
    int m_failedTimeoutMs = 0;   // the wait of the read that failed the round
    long m_soundRounds = 0;
    std::string m_lastProblem;
};

bool Watcher::ask(const ByteArray& request, Exchange& ex) {
    ex = m_link.transact(request, m_o.timeoutFor(request));
    if (ex.ok() || (ex.verdict.status == ReplyStatus::Exception && !IsGatewayException(ex.verdict))) {
        m_lastHeard = ex.doneMs;   // a refusal is an answer too
        m_heard = m_roundHeard = true;
    }
    if (ex.writeError != 0 || ex.readError != 0) {
        // The device or connection went away (or the port refuses writes): the
        // module cannot be watched any more.
        m_r.exit = 1;
        m_r.error = "watch: " + ex.verdict.reason + " on " + m_link.name();
        return false;
    }
    std::string problem = ex.ok() ? ex.impossible() : ex.verdict.reason;
    // Bytes still arriving before this read went out: an earlier answer came
    // late, and this read's answer may be that one.
    if (problem.empty() && ex.staleBytes > 0) problem = "a late answer came before the read";
    if (problem.empty()) return true;
    m_lastProblem = problem;
    m_failedTimeoutMs = ex.timeoutMs;
    return false;
}

bool Watcher::poll(State& now, std::int64_t& inputsAt, std::int64_t& relaysAt) {
    Exchange ex;
    if (!ask(read(Module::kRegInputs, 1, m_o.station), ex)) return false;
    const std::uint16_t mask = ex.value(0);
    for (int i = 0; i < Module::kInputCount; ++i) now.v[i] = (mask >> i) & 1;
    inputsAt = ex.doneMs;
    if (m_block) {
        if (ask(read(Module::kRegRelay1, Module::kRelayCount, m_o.station), ex)) {
            for (int r = 0; r < Module::kRelayCount; ++r)
                now.v[Module::kInputCount + r] = ex.value(r) != 0;
            relaysAt = ex.doneMs;
            return true;
        }
        if (m_r.exit != 0 || ex.staleBytes > 0) return false;
        if (ex.verdict.status != ReplyStatus::Exception || IsGatewayException(ex.verdict)) return false;
        m_block = false;   // the module reads its relays one at a time
    }
    for (int r = 0; r < Module::kRelayCount; ++r) {
        if (!ask(read(Module::RelayRegister(r + 1), 1, m_o.station), ex)) return false;
        now.v[Module::kInputCount + r] = ex.value(0) != 0;
    }
    relaysAt = ex.doneMs;
    return true;
}

void Watcher::line(Json j, const std::string& text) {
    errno = 0;
    m_out << (m_o.json ? j.line() : text) << '\n' << std::flush;
    if (!m_out && m_r.exit != 2) {   // nobody reads the lines any more: stop at once
        m_r.exit = 2;
        m_r.error = "watch: " + OutputError(errno);
    }
}

bool Watcher::readerGone() {
    if (m_r.exit == 2) return true;
    if (!m_o.outputGone || !m_o.outputGone()) return false;
    m_r.exit = 2;
    m_r.error = "watch: " + OutputError(EPIPE) + " (its reader has gone)";
    return true;
}

// The first line once every channel is known; then a line per channel that changed.
void Watcher::report(const State& seen, std::int64_t at) {
    const std::string time = m_stamp(at);
    for (int c = 0; c < kChannels; ++c) {
        if (seen.v[c] < 0) continue;
        if (m_started && m_state.v[c] != seen.v[c] && !countReached()) {
            ++m_r.changes;
            Json j = Json::object();
            j["time"] = time;
            j["event"] = "change";
            j["channel"] = kNames[c];
            j["state"] = onOff(seen.v[c] == 1);
            line(j, time + " " + kNames[c] + " " + onOff(seen.v[c] == 1));
        }
        m_state.v[c] = seen.v[c];
    }
    if (m_started || std::find(m_state.v.begin(), m_state.v.end(), -1) != m_state.v.end()) return;
    m_started = true;
    Json j = Json::object();
    Json states = Json::object();
    std::string text = time;
    for (int c = 0; c < kChannels; ++c) {
        states[kNames[c]] = onOff(m_state.v[c] == 1);
        text += std::string(" ") + kNames[c] + " " + onOff(m_state.v[c] == 1);
    }
    j["time"] = time;
    j["event"] = "start";
    j["state"] = states;
    line(j, text);
}

void Watcher::endWithSilence(std::int64_t start) {
    const std::int64_t silent = m_clock.nowMs() - (m_heard ? m_lastHeard : start);
    m_r.exit = 1;
    m_r.error = "watch: no answer from the module for " + std::to_string(silent) + " ms on " + m_link.name() +
                (m_heard ? ", last heard at " + m_stamp(m_lastHeard)
                         : ", not heard since the watch began at " + m_stamp(start)) +
                (m_lastProblem.empty() ? "" : " (" + m_lastProblem + ")");
}

WatchResult Watcher::run() {
    // The watch begins on a quiet line: its duration and silence bound count from there.
    m_link.awaitQuietLine();
    const std::int64_t start = m_clock.nowMs();
    std::int64_t next = start;
    bool lastRoundSilent = false;
    while (!stopped() && m_r.exit == 0) {
        State seen;
        ++m_r.polls;
        m_roundHeard = false;
        std::int64_t inputsAt = 0, relaysAt = 0;
        // A round is all or nothing: a round with a read that failed may hold
        // a late answer credited to the wrong read, so none of it is a state.
        if (poll(seen, inputsAt, relaysAt)) {
            ++m_soundRounds;
            State inputs = seen, relays = seen;
            for (int c = Module::kInputCount; c < kChannels; ++c) inputs.v[c] = -1;
            for (int c = 0; c < Module::kInputCount; ++c) relays.v[c] = -1;
            report(inputs, inputsAt);
            report(relays, relaysAt);
        } else {
            ++m_r.failedPolls;
            // What the module may still send is let go by before the next
            // round: a quiet line at least as long as the interval and twice
            // the failed read's wait.
            m_link.expectQuietLine(std::max(interval(), 2 * m_failedTimeoutMs));
        }
        lastRoundSilent = !m_roundHeard;
        if (countReached() || m_r.exit != 0 || readerGone()) break;
        const std::int64_t silent = m_clock.nowMs() - (m_heard ? m_lastHeard : start);
        if (silent > silenceBound()) {
            endWithSilence(start);
            break;
        }
        next += interval();
        const std::int64_t end = m_o.durationMs > 0 ? start + m_o.durationMs : -1;
        if (end >= 0 && next >= end) next = end;
        // A poll that took longer than the interval is followed at once.
        for (std::int64_t t = m_clock.nowMs(); t < next && !stopped() && !readerGone(); t = m_clock.nowMs())
            m_clock.sleepMs(static_cast<int>(std::min<std::int64_t>(next - t, kSleepStepMs)));
        if (m_r.exit != 0 || (end >= 0 && m_clock.nowMs() >= end)) break;
        if (next < m_clock.nowMs()) next = m_clock.nowMs();
        m_link.awaitQuietLine();
    }
    if (m_r.exit == 0 && !stopped() && m_r.polls > 0 && lastRoundSilent) {
        endWithSilence(start);   // silent at the end: what it shows now is not known
    } else if (m_r.exit == 0 && m_soundRounds == 0 && m_r.polls > 0) {
        m_r.exit = 1;
        m_r.error = "watch: no poll succeeded on " + m_link.name() +
                    (m_lastProblem.empty() ? "" : " (" + m_lastProblem + ")");
    }
    const std::int64_t end = m_clock.nowMs();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(end - start) / 1000.0);
    Json j = Json::object();
    j["time"] = m_stamp(end);
    j["event"] = "summary";
    j["changes"] = m_r.changes;
    j["polls"] = m_r.polls;
    j["failed_polls"] = m_r.failedPolls;
    j["ms"] = end - start;
    j["exit"] = m_r.exit;
    if (m_heard) j["last_heard"] = m_stamp(m_lastHeard);
    if (m_r.exit != 0) j["error"] = m_r.error;
    const std::string summary = "watch ended after " + std::string(seconds) + " s: " + std::to_string(m_r.changes) +
                                " changes seen, " + std::to_string(m_r.polls) + " polls, " +
                                std::to_string(m_r.failedPolls) + " failed";
    if (m_r.exit != 2) line(j, summary);
    else m_r.error += "; " + summary;   // nowhere else to say it: the error stream
    return m_r;
}

}   // namespace

int WatchDefaultIntervalMs(int rate, bool blockRead) {
    int wire = CtlLink::WireTimeMs(read(Module::kRegInputs, 1, 0), rate);
    wire += blockRead ? CtlLink::WireTimeMs(read(Module::kRegRelay1, Module::kRelayCount, 0), rate)
                      : Module::kRelayCount * CtlLink::WireTimeMs(read(Module::kRegRelay1, 1, 0), rate);
    return std::max(kWatchMinIntervalMs, 2 * wire);
}

WatchResult RunWatch(CtlLink& link, CtlClock& clock, const WatchOptions& o, std::ostream& out,
                     const std::function<std::string(std::int64_t)>& stamp) {
    return Watcher(link, clock, o, out, stamp).run();
}

}   // namespace ctl
