#pragma once
// What a poll round gives the record: its events and the end of each round
// turned into record::Event, one mapping for the window's live reading and
// tq38ctl watch, so that both write the same lines. Plain C++, no Qt.
//
// Started gives LiveStart (the endpoint and the station), a sound round's
// end Answered with the ten states it read (a change or not), a failed round
// FailedRound with why, Stopped LiveStop. Changes and silence give nothing
// of their own: the Answered that follows holds the new states, and the
// failed rounds the silence.
#include "PollRound.h"
#include "RecordEvent.h"

#include <cstdint>
#include <functional>
#include <string>

namespace record {

// A poll round's channel states as the record's levels (Unknown stays Unknown).
States LevelsOf(const PollRound::States& states);

class PollRecorder {
public:
    using Sink = std::function<void(const Event&)>;

    // The events go to sink; wallOffsetMs turns the round's clock into wall
    // clock ms since the epoch (wall = round time + offset).
    explicit PollRecorder(Sink sink = {}) : m_sink(std::move(sink)) {}
    void setSink(Sink sink) { m_sink = std::move(sink); }
    void setEndpoint(const std::string& endpoint) { m_endpoint = endpoint; }
    void setWallOffsetMs(std::int64_t offset) { m_offset = offset; }

    // An event of round's sink.
    void onEvent(const PollRound::Event& e, const PollRound& round) const;
    // What round.take() returned, at nowMs on the round's clock.
    void onStep(PollRound::Step step, const PollRound& round, std::int64_t nowMs) const;
    // The device vanished (why), and came back: for a reader that rides it out.
    void offline(const std::string& why, std::int64_t nowMs) const;
    void reconnected(std::int64_t nowMs) const;

private:
    void send(Event e, std::int64_t nowMs) const;

    Sink m_sink;
    std::string m_endpoint;
    std::int64_t m_offset = 0;
};

}   // namespace record
