/*
 * Translates poll rounds into record events and hands them to the sink at once, on the caller's
 * thread. onEvent() covers start, failure and stop, while onStep() covers sound rounds; a reader
 * needs to call both for a complete record. Both end in send(), which sets the wall-clock time.
 */
#include "PollRecord.h"

namespace record {

States LevelsOf(const PollRound::States& states) {
    States out = AllAt(Level::Unknown);
    for (int c = 0; c < kChannels; ++c) {
        switch (states[c]) {
        case PollRound::State::On: out[c] = Level::On; break;
        case PollRound::State::Off: out[c] = Level::Off; break;
        case PollRound::State::Unknown: out[c] = Level::Unknown; break;
        }
    }
    return out;
}

// The event is a copy, so its time can be set here: 5000 on the round's clock with an offset of
// 1000000 gives 1005000. Without a sink the event is discarded.
void PollRecorder::send(Event e, std::int64_t nowMs) const {
    e.timeMs = nowMs + m_offset;
    if (m_sink) m_sink(e);
}

void PollRecorder::onEvent(const PollRound::Event& pe, const PollRound& round) const {
    Event e;
    switch (pe.kind) {
    case PollRound::Event::Kind::Started:
        e.kind = EventKind::LiveStart;
        e.endpoint = m_endpoint;
        e.station = round.station();
        break;
    case PollRound::Event::Kind::RoundFailed:
        e.kind = EventKind::FailedRound;
        e.error = pe.reason;
        break;
    case PollRound::Event::Kind::Stopped: e.kind = EventKind::LiveStop; break;
    case PollRound::Event::Kind::Change:
    case PollRound::Event::Kind::SilenceBegan:
    // Returns rather than breaks, since send() would otherwise pass on an event with the default
    // kind, Answered, and unknown states.
    case PollRound::Event::Kind::SilenceEnded: return;
    }
    send(e, pe.atMs);
}

void PollRecorder::onStep(PollRound::Step step, const PollRound& round, std::int64_t nowMs) const {
    // Other steps carry no fresh states to record; a failed round arrives through onEvent().
    if (step != PollRound::Step::Sound) return;
    Event e;
    e.kind = EventKind::Answered;
    e.states = LevelsOf(round.states());
    send(e, nowMs);
}

void PollRecorder::offline(const std::string& why, std::int64_t nowMs) const {
    Event e;
    e.kind = EventKind::OfflineGap;
    e.error = why;
    send(e, nowMs);
}

void PollRecorder::reconnected(std::int64_t nowMs) const {
    Event e;
    e.kind = EventKind::Reconnect;
    send(e, nowMs);
}

}   // namespace record
