/*
 * Runs one poll of the module's inputs and relays at a time as a state machine that does no I/O
 * and gets its clock from the caller. After start(), begin() opens a round with the inputs read;
 * the caller sends request() and hands the outcome to take(), repeating while it returns
 * Step::Next. Sound or Failed closes the round through endRound(), which compares it with the last
 * sound round and reports changes and silence to the sink.
 */
#include "PollRound.h"

#include "Module.h"

#include <algorithm>

using ReplyRules::ReplyStatus;

namespace {

constexpr int kInputs = Module::kInputCount;
constexpr int kRelays = Module::kRelayCount;

int wireTimeMs(const ByteArray& request, int rate) {
    // Counts both directions, the request and its reply. An 8-byte request with a 7-byte reply is
    // 150 bits, 15.6 ms at 9600 bit/s, rounded up to 16.
    return Module::WireTimeMs(request.size() + ReplyRules::ExpectedReplyLength(request), rate);
}

PollRound::State stateOf(unsigned value) { return value ? PollRound::State::On : PollRound::State::Off; }

}   // namespace

int PollRound::DefaultIntervalMs(int rate, bool blockRead) {
    if (rate <= 0) rate = Module::kDefaultRate;
    int wire = wireTimeMs(Module::ReadRequest(Module::kRegInputs, 1), rate);
    wire += blockRead ? wireTimeMs(Module::ReadRequest(Module::kRegRelay1, kRelays), rate)
                      : kRelays * wireTimeMs(Module::ReadRequest(Module::kRegRelay1, 1), rate);
    // Twice the wire time leaves about half of each interval free for the module's own delays.
    return std::max(kMinIntervalMs, 2 * wire);
}

int PollRound::SilenceBoundMs(int intervalMs) { return std::max(kSilenceMs, 5 * intervalMs); }

const char* PollRound::ChannelName(int channel) {
    // The order is the channel numbering used throughout: inputs first, then relays from index
    // kInputs.
    static const char* const names[kChannels] = {"IN1", "IN2", "IN3", "IN4", "RY1", "RY2", "RY3", "RY4", "RY5", "RY6"};
    return channel >= 0 && channel < kChannels ? names[channel] : "";
}

PollRound::PollRound(int station) : m_station(station) {
    m_shown.fill(State::Unknown);
    m_confirmed.fill(State::Unknown);
    m_seen.fill(State::Unknown);
}

void PollRound::setStation(int station) { m_station = station; }

void PollRound::emitEvent(Event e) const {
    if (m_sink) m_sink(e);
}

void PollRound::start(std::int64_t nowMs) {
    m_running = true;
    m_underWay = false;
    // Each start tries the block read again; a refusal in take() turns it off until the next
    // start.
    m_block = true;
    m_request.clear();
    m_shown.fill(State::Unknown);
    // With nothing confirmed, the first sound round sets the baseline and reports no changes.
    m_confirmed.fill(State::Unknown);
    m_rounds = m_failed = m_changes = 0;
    m_heard = false;
    m_lastHeard = nowMs;
    m_silent = false;
    m_quiet = false;
    m_lastProblem.clear();
    Event e;
    e.kind = Event::Kind::Started;
    e.atMs = nowMs;
    emitEvent(e);
}

void PollRound::stop(std::int64_t nowMs, const std::string& reason) {
    // A second stop is ignored, so a run yields a single Stopped event.
    if (!m_running) return;
    m_running = false;
    m_underWay = false;
    m_request.clear();
    Event e;
    e.kind = Event::Kind::Stopped;
    e.atMs = nowMs;
    e.reason = reason;
    emitEvent(e);
}

const ByteArray& PollRound::begin() {
    m_underWay = true;
    m_step = 0;
    m_roundHeard = false;
    m_roundReplied = false;
    m_seen.fill(State::Unknown);
    m_request = Module::ReadRequest(Module::kRegInputs, 1, static_cast<std::uint8_t>(m_station));
    // The returned reference is to the member, so its content changes with the next take() and is
    // emptied when the round ends.
    return m_request;
}

const ByteArray& PollRound::request() const {
    static const ByteArray none;
    return m_underWay ? m_request : none;
}

PollRound::Step PollRound::take(const Reply& reply, std::int64_t nowMs) {
    // An answer arriving outside a round changes no state and emits nothing.
    if (!m_underWay) return Step::Failed;
    if (reply.gone) return fail("the device is gone", nowMs);
    const ReplyRules::ReplyVerdict& v = reply.verdict;
    if (v.status != ReplyStatus::NoReply) {
        // The start of the silence must be saved before m_lastHeard moves on below, since
        // endRound() measures the ended silence from it. Even a damaged reply counts here.
        if (m_quiet && !m_roundReplied) m_silentSince = m_lastHeard;
        m_roundReplied = true;
    }
    // An exception raised by a gateway does not show that the module itself answered, so it is
    // kept apart from a refusal.
    const bool refusal = v.status == ReplyStatus::Exception && !ReplyRules::IsGatewayException(v);
    if (v.ok() || refusal) {
        if (m_silent && !m_roundHeard) m_silentSince = m_lastHeard;   // a refusal is an answer too: the module is there
        m_heard = m_roundHeard = true;
        m_lastHeard = nowMs;
    }
    // Checked after the bookkeeping above: a late answer still proves the module is there, but its
    // values are not used.
    if (reply.late) return fail("a late answer came before the read", nowMs);
    if (refusal && m_step == 1 && m_block) {
        // m_step stays 1, so the next answer is taken as relay 1's.
        m_block = false;   // the module reads its relays one at a time
        m_request = Module::ReadRequest(Module::RelayRegister(1), 1, static_cast<std::uint8_t>(m_station));
        return Step::Next;
    }
    if (!v.ok()) return fail(v.reason.empty() ? ReplyRules::StatusName(v.status) : v.reason, nowMs);
    const std::string impossible = ReplyRules::ImpossibleValue(m_request, reply.answer, reply.framing);
    if (!impossible.empty()) return fail(impossible, nowMs);
    const std::size_t crc = ReplyRules::CrcLength(reply.framing);
    const auto value = [&](std::size_t i) { return ReplyRules::ReplyRegister(reply.answer, i, crc); };
    if (m_step == 0) {
        const unsigned mask = value(0);
        // Bit 0 is input 1: a mask of 0x05 sets IN1 and IN3 on.
        for (int i = 0; i < kInputs; ++i) {
            m_seen[i] = stateOf((mask >> i) & 1u);
            m_seenAt[i] = nowMs;
        }
    } else if (m_block) {
        for (int r = 0; r < kRelays; ++r) {
            m_seen[kInputs + r] = stateOf(value(static_cast<std::size_t>(r)));
            m_seenAt[kInputs + r] = nowMs;
        }
    } else {
        // In single reads m_step is the relay number, so relay 3 lands at 4 + 3 - 1 = 6, RY3.
        m_seen[kInputs + m_step - 1] = stateOf(value(0));
        // The relays' time is the last relay read's, as with the block read.
        for (int r = 0; r < m_step; ++r) m_seenAt[kInputs + r] = nowMs;
    }
    return next(nowMs);
}

PollRound::Step PollRound::next(std::int64_t nowMs) {
    const std::uint8_t station = static_cast<std::uint8_t>(m_station);
    if (m_step == 0) {
        m_step = 1;
        m_request = m_block ? Module::ReadRequest(Module::kRegRelay1, kRelays, station)
                            : Module::ReadRequest(Module::RelayRegister(1), 1, station);
        return Step::Next;
    }
    // A block round ends after step 1, a round of single reads after step 6.
    if (!m_block && m_step < kRelays) {
        ++m_step;
        m_request = Module::ReadRequest(Module::RelayRegister(m_step), 1, station);
        return Step::Next;
    }
    endRound(true, nowMs);
    return Step::Sound;
}

PollRound::Step PollRound::fail(const std::string& reason, std::int64_t nowMs) {
    m_lastProblem = reason;
    Event e;
    e.kind = Event::Kind::RoundFailed;
    e.atMs = nowMs;
    e.reason = reason;
    ++m_failed;
    // Emitted before endRound(), so it precedes a SilenceBegan from the same round.
    emitEvent(e);
    endRound(false, nowMs);
    return Step::Failed;
}

void PollRound::endRound(bool sound, std::int64_t nowMs) {
    m_underWay = false;
    m_request.clear();
    ++m_rounds;
    if (sound) {
        for (int c = 0; c < kChannels; ++c) {
            // Failed rounds leave m_confirmed alone, so a relay that went from On to Off during
            // them is still reported at the next sound round.
            if (m_confirmed[c] != State::Unknown && m_confirmed[c] != m_seen[c]) {
                ++m_changes;
                Event e;
                e.kind = Event::Kind::Change;
                e.atMs = m_seenAt[c];
                e.channel = c;
                e.state = m_seen[c];
                emitEvent(e);
            }
        }
        m_confirmed = m_seen;
        m_shown = m_seen;
    } else {
        m_shown.fill(State::Unknown);
    }
    // m_silent concerns the module, m_quiet the whole line: a round with only a gateway exception
    // sets the first but not the second.
    m_silent = !m_roundHeard;
    if (!m_roundReplied && !m_quiet) {
        m_quiet = true;
        Event e;
        e.kind = Event::Kind::SilenceBegan;
        e.atMs = nowMs;
        e.silentMs = nowMs - m_lastHeard;
        emitEvent(e);
    } else if (m_roundReplied && m_quiet) {
        m_quiet = false;
        Event e;
        e.kind = Event::Kind::SilenceEnded;
        e.atMs = nowMs;
        e.silentMs = nowMs - m_silentSince;
        emitEvent(e);
    }
}
