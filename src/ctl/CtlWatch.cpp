#include "CtlWatch.h"

#include "CtlResult.h"
#include "CtlSession.h"
#include "FrameCodec.h"
#include "Json.h"
#include "Module.h"
#include "PollRecord.h"
#include "ReplyRules.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace ctl {

namespace {

constexpr int kChannels = PollRound::kChannels;   // IN1-IN4, RY1-RY6
// While waiting for the next poll, the stop flag is looked at this often.
constexpr int kSleepStepMs = 10;

class Watcher {
public:
    Watcher(CtlLink& link, CtlClock& clock, const WatchOptions& o, std::ostream& out,
            const std::function<std::string(std::int64_t)>& stamp)
        : m_link(link), m_clock(clock), m_o(o), m_out(out), m_stamp(stamp), m_round(o.station) {
        if (o.record) m_recorder.setSink(o.record);
        m_recorder.setEndpoint(o.endpoint);
        m_recorder.setWallOffsetMs(o.wallOffsetMs);
    }

    WatchResult run();

private:
    // One round of reads through the link; false when it failed.
    bool poll();
    void onEvent(const PollRound::Event& e);
    void startLine(std::int64_t at);
    void line(Json j, const std::string& text);
    void endWithSilence(std::int64_t start);
    // The device went away (or was not there at the start): the port opened
    // again once it is back; false when the watch was stopped or ended first.
    bool rideOut(bool atStart = false);
    bool stopped() const { return m_o.stop && *m_o.stop; }
    // Ends the watch with exit 2 when the lines' reader has gone; true then.
    bool readerGone();
    bool countReached() const { return m_o.count > 0 && m_r.changes >= m_o.count; }
    int interval() const {
        return m_o.intervalMs > 0 ? m_o.intervalMs : WatchDefaultIntervalMs(m_o.rate, m_round.blockRead());
    }
    int silenceBound() const { return PollRound::SilenceBoundMs(interval()); }

    CtlLink& m_link;
    CtlClock& m_clock;
    const WatchOptions& m_o;
    std::ostream& m_out;
    const std::function<std::string(std::int64_t)>& m_stamp;
    WatchResult m_r;
    PollRound m_round;
    record::PollRecorder m_recorder;
    bool m_started = false;      // the first line, the state at start, is out
    bool m_gone = false;         // the device went away in the last poll (with reconnect)
    std::string m_goneWhy;
    std::int64_t m_backAt = -1;  // when the port was last opened again
    std::int64_t m_endAt = -1;   // the end of the watch's duration; -1: none
    std::int64_t m_offlineAt = -1;   // offline since then, while the port is not open
    int m_failedTimeoutMs = 0;   // the wait of the read that failed the round
};

bool Watcher::poll() {
    const ByteArray* request = &m_round.begin();
    for (;;) {
        const Exchange ex = m_link.transact(*request, m_o.timeoutFor(*request));
        PollRound::Reply reply;
        reply.verdict = ex.verdict;
        reply.answer = ex.reply;
        reply.framing = ex.framing;
        reply.late = ex.staleBytes > 0;   // bytes still arriving: this answer may be an earlier one
        reply.gone = ex.writeError != 0 || ex.readError != 0;
        if (reply.gone && m_o.reconnect && m_o.reopen) {
            m_gone = true;
            m_goneWhy = ex.verdict.reason;
        } else if (reply.gone) {
            // The device or connection went away (or the port refuses writes): the
            // module cannot be watched any more.
            m_r.exit = 1;
            m_r.error = "watch: " + ex.verdict.reason + " on " + m_link.name();
        }
        const PollRound::Step step = m_round.take(reply, ex.doneMs);
        m_recorder.onStep(step, m_round, ex.doneMs);
        switch (step) {
        case PollRound::Step::Next: request = &m_round.request(); continue;
        case PollRound::Step::Sound:
            if (!m_started) startLine(ex.doneMs);
            return true;
        case PollRound::Step::Failed: m_failedTimeoutMs = ex.timeoutMs; return false;
        }
    }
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

// A line per channel that changed, at the time of the read that saw it.
void Watcher::onEvent(const PollRound::Event& e) {
    m_recorder.onEvent(e, m_round);
    if (e.kind != PollRound::Event::Kind::Change || !m_started || countReached()) return;
    ++m_r.changes;
    const std::string time = m_stamp(e.atMs);
    const char* name = PollRound::ChannelName(e.channel);
    const bool on = e.state == PollRound::State::On;
    Json j = Json::object();
    j["time"] = time;
    j["event"] = "change";
    j["channel"] = name;
    j["state"] = onOff(on);
    line(j, time + " " + name + " " + onOff(on));
}

// The first line, once a round has read every channel.
void Watcher::startLine(std::int64_t at) {
    m_started = true;
    const std::string time = m_stamp(at);
    Json j = Json::object();
    Json states = Json::object();
    std::string text = time;
    for (int c = 0; c < kChannels; ++c) {
        const bool on = m_round.states()[c] == PollRound::State::On;
        states[PollRound::ChannelName(c)] = onOff(on);
        text += std::string(" ") + PollRound::ChannelName(c) + " " + onOff(on);
    }
    j["time"] = time;
    j["event"] = "start";
    j["state"] = states;
    line(j, text);
}

bool Watcher::rideOut(bool atStart) {
    m_gone = false;
    const std::int64_t at = m_clock.nowMs();
    m_offlineAt = at;
    m_recorder.offline(m_goneWhy, at);
    Json j = Json::object();
    j["time"] = m_stamp(at);
    j["event"] = "offline";
    j["error"] = m_goneWhy;
    // At the start the reason names the port already.
    line(j, m_stamp(at) + " offline: " + m_goneWhy + (atStart ? "" : " on " + m_link.name()) +
                "; opening it again every second");
    for (;;) {
        std::int64_t next = m_clock.nowMs() + kWatchReopenMs;
        if (m_endAt >= 0) next = std::min(next, m_endAt);
        for (std::int64_t t = m_clock.nowMs(); t < next && !stopped() && !readerGone(); t = m_clock.nowMs())
            m_clock.sleepMs(static_cast<int>(std::min<std::int64_t>(next - t, kSleepStepMs)));
        if (stopped() || m_r.exit != 0 || (m_endAt >= 0 && m_clock.nowMs() >= m_endAt)) return false;
        if (m_o.reopen().empty()) break;
    }
    m_offlineAt = -1;
    const std::int64_t back = m_clock.nowMs();
    m_backAt = back;
    m_recorder.reconnected(back);
    Json k = Json::object();
    k["time"] = m_stamp(back);
    k["event"] = "reconnect";
    k["offline_ms"] = back - at;
    line(k, m_stamp(back) + " reconnect: " + m_link.name() + (atStart ? " open after " : " open again after ") +
                std::to_string(back - at) + " ms");
    return true;
}

void Watcher::endWithSilence(std::int64_t start) {
    const bool heard = m_round.heard();
    const std::int64_t lastHeard = m_round.lastHeardMs();
    const std::string& problem = m_round.lastProblem();
    const std::int64_t silent = m_clock.nowMs() - (heard ? lastHeard : start);
    m_r.exit = 1;
    m_r.error = "watch: no answer from the module for " + std::to_string(silent) + " ms on " + m_link.name() +
                (heard ? ", last heard at " + m_stamp(lastHeard)
                       : ", not heard since the watch began at " + m_stamp(start)) +
                (problem.empty() ? "" : " (" + problem + ")");
}

WatchResult Watcher::run() {
    const bool offlineAtStart = m_o.reconnect && m_o.reopen && !m_o.offlineAtStart.empty();
    // The watch begins on a quiet line (or offline): its duration and silence bound count from there.
    if (!offlineAtStart) m_link.awaitQuietLine();
    const std::int64_t start = m_clock.nowMs();
    if (m_o.durationMs > 0) m_endAt = start + m_o.durationMs;
    m_round.setEventSink([this](const PollRound::Event& e) { onEvent(e); });
    m_round.start(start);
    bool going = true;
    if (offlineAtStart) {
        m_goneWhy = m_o.offlineAtStart;
        going = rideOut(true);
        if (going) m_link.awaitQuietLine();   // what an earlier program left in flight is let go by
    }
    std::int64_t next = m_clock.nowMs();
    while (going && !stopped() && m_r.exit == 0) {
        ++m_r.polls;
        // A round is all or nothing: a round with a read that failed may hold
        // a late answer credited to the wrong read, so none of it is a state.
        if (!poll()) {
            ++m_r.failedPolls;
            // What the module may still send is let go by before the next
            // round: a quiet line at least as long as the interval and twice
            // the failed read's wait.
            m_link.expectQuietLine(std::max(interval(), 2 * m_failedTimeoutMs));
        }
        if (countReached() || m_r.exit != 0 || readerGone()) break;
        if (m_gone) {
            if (!rideOut()) break;
            next = m_clock.nowMs();
            continue;
        }
        // Silence counts from the module last heard, or from the port opened again after a gap.
        const std::int64_t silent = m_clock.nowMs() - std::max(m_round.lastHeardMs(), m_backAt);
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
    const std::string& problem = m_round.lastProblem();
    if (m_r.exit == 0 && !stopped() && m_offlineAt >= 0) {
        // The duration ran out while the port was not open: nothing is known of the module now.
        m_r.exit = 1;
        m_r.error = "watch: " + m_link.name() + " offline since " + m_stamp(m_offlineAt) + " (" + m_goneWhy + ")";
    } else if (m_r.exit == 0 && !stopped() && m_r.polls > 0 && m_round.silent()) {
        endWithSilence(start);   // silent at the end: what it shows now is not known
    } else if (m_r.exit == 0 && m_round.soundRounds() == 0 && m_r.polls > 0) {
        m_r.exit = 1;
        m_r.error = "watch: no poll succeeded on " + m_link.name() + (problem.empty() ? "" : " (" + problem + ")");
    }
    const std::int64_t end = m_clock.nowMs();
    m_round.stop(end);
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
    if (m_round.heard()) j["last_heard"] = m_stamp(m_round.lastHeardMs());
    if (m_r.exit != 0) j["error"] = m_r.error;
    const std::string summary = "watch ended after " + std::string(seconds) + " s: " + std::to_string(m_r.changes) +
                                " changes seen, " + std::to_string(m_r.polls) + " polls, " +
                                std::to_string(m_r.failedPolls) + " failed";
    if (m_r.exit != 2) line(j, summary);
    else m_r.error += "; " + summary;   // nowhere else to say it: the error stream
    return m_r;
}

}   // namespace

int WatchDefaultIntervalMs(int rate, bool blockRead) { return PollRound::DefaultIntervalMs(rate, blockRead); }

WatchResult RunWatch(CtlLink& link, CtlClock& clock, const WatchOptions& o, std::ostream& out,
                     const std::function<std::string(std::int64_t)>& stamp) {
    return Watcher(link, clock, o, out, stamp).run();
}

}   // namespace ctl
