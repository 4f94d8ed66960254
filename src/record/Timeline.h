#pragma once
// The timeline's record: for each of the ten channels the runs of one level
// (on, off, unknown, none), not the samples. Plain C++, no Qt.
//
// Bound: at most maxRuns runs over the ten traces together (2,000,000 by
// default, 16 bytes each: about 32 MB, measured by bench_timeline). A day at
// 10 changes a second is 864,000 runs. Past the bound the oldest run of all is
// dropped, one for each new one, and the record then starts later: times
// before horizonMs() read as None.
//
// Not thread-safe: fed and read on one thread (the window's).
//
// A change is a run of on or off whose level differs from the last on or off
// before it on the same trace, also across an unknown or none span between
// them: a channel that went off during an outage changed once.
#include "RecordEvent.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace record {

class Timeline {
public:
    static constexpr std::size_t kDefaultMaxRuns = 2000000;

    explicit Timeline(std::size_t maxRuns = kDefaultMaxRuns);

    // Takes one event. Events come in time order; one earlier than the last
    // is taken as at the last one's time.
    void feed(const Event& event);
    // Sets every channel from timeMs on (Unknown and None as they are).
    void setAt(std::int64_t timeMs, const States& states);
    // Forgets everything (文件 → 清除时间线).
    void clear();

    bool empty() const { return m_lastMs < 0; }
    // Where the record starts: the first event, or later once the oldest runs
    // were dropped. Only meaningful when not empty().
    std::int64_t horizonMs() const { return m_horizonMs; }
    // The latest event's time.
    std::int64_t lastMs() const { return m_lastMs; }
    // Whether live reading runs: the last levels go on to the present.
    bool reading() const { return m_reading; }

    Level levelAt(int channel, std::int64_t timeMs) const;
    // The state of all ten at timeMs (the cursor).
    States statesAt(std::int64_t timeMs) const;
    // Changes whose time t is in (fromMs, toMs].
    std::size_t changesIn(int channel, std::int64_t fromMs, std::int64_t toMs) const;
    // The levels the trace has anywhere in [fromMs, toMs), as bits 1 << Level.
    unsigned levelsIn(int channel, std::int64_t fromMs, std::int64_t toMs) const;

    std::size_t runCount() const { return m_runCount; }
    std::size_t maxRuns() const { return m_maxRuns; }
    std::size_t droppedRuns() const { return m_dropped; }
    // The memory the runs take, as allocated (a close estimate).
    std::size_t memoryBytes() const;

    struct Run {
        std::int64_t startMs;
        std::uint32_t changes;   // changes on this trace up to and with this run's start (wraps)
        Level level;
        Level lastKnown;         // the last on or off at or before this run; None before any
    };
    static_assert(sizeof(Run) == 16, "a run takes 16 bytes");

private:
    void set(int channel, std::int64_t timeMs, Level level);
    void dropOldest();
    // The index of the run that holds timeMs, or -1 before the first.
    long runIndexAt(int channel, std::int64_t timeMs) const;

    std::size_t m_maxRuns;
    std::deque<Run> m_runs[kChannels];
    std::size_t m_runCount = 0;
    std::size_t m_dropped = 0;
    std::int64_t m_horizonMs = 0;
    std::int64_t m_lastMs = -1;
    bool m_reading = false;
};

}   // namespace record
