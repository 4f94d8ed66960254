/*
 * Keeps the history of each channel as a deque of runs and answers queries by binary search.
 * feed() maps an event to ten levels, setAt() puts them in time order, and set() adds a run only
 * where the level differs. Each run carries a running count of changes, so counting over a span
 * takes two lookups instead of a walk. When the total passes the bound, dropOldest() removes runs
 * and moves the horizon, which the queries respect.
 */
#include "Timeline.h"

#include <algorithm>

namespace record {

namespace {
bool known(Level l) { return l == Level::On || l == Level::Off; }
}   // namespace

const char* ChannelName(int channel) {
    static const char* const names[kChannels] = {"IN1", "IN2", "IN3", "IN4", "RY1",
                                                 "RY2", "RY3", "RY4", "RY5", "RY6"};
    return channel >= 0 && channel < kChannels ? names[channel] : "?";
}

States AllAt(Level level) {
    States s;
    s.fill(level);
    return s;
}

// dropOldest() leaves a trace its last run, so a bound below ten could never be met and the loop
// in setAt() would not end. The minimum of 20 rules that out.
Timeline::Timeline(std::size_t maxRuns) : m_maxRuns(std::max<std::size_t>(maxRuns, kChannels * 2)) {}

void Timeline::clear() {
    // Swapping with an empty deque gives the memory back, which clear() need not do.
    for (auto& r : m_runs) std::deque<Run>().swap(r);
    m_runCount = 0;
    m_dropped = 0;
    m_horizonMs = 0;
    m_lastMs = -1;
    m_reading = false;
}

void Timeline::feed(const Event& e) {
    switch (e.kind) {
    case EventKind::LiveStart:
        setAt(e.timeMs, AllAt(Level::Unknown));
        m_reading = true;
        break;
    case EventKind::Answered:
        setAt(e.timeMs, e.states);
        m_reading = true;
        break;
    case EventKind::FailedRound:
    case EventKind::OfflineGap:
    case EventKind::Reconnect:
        setAt(e.timeMs, AllAt(Level::Unknown));
        m_reading = true;
        break;
    case EventKind::LiveStop:
        setAt(e.timeMs, AllAt(Level::None));
        m_reading = false;
        break;
    }
}

void Timeline::setAt(std::int64_t timeMs, const States& states) {
    if (empty()) {
        m_horizonMs = timeMs;
        m_lastMs = timeMs;
    }
    // Keeps the starts in each trace ascending, as the binary search needs: after an event at
    // 5000, one at 4900 is stored at 5000.
    timeMs = std::max(timeMs, m_lastMs);
    m_lastMs = timeMs;
    for (int c = 0; c < kChannels; ++c) set(c, timeMs, states[c]);
    while (m_runCount > m_maxRuns) dropOldest();
}

void Timeline::set(int channel, std::int64_t t, Level level) {
    std::deque<Run>& runs = m_runs[channel];
    // The same level just lets the last run go on, so steady polling costs no memory.
    if (!runs.empty() && runs.back().level == level) return;
    if (!runs.empty() && runs.back().startMs >= t) {
        // A second level at the same time: it replaces the first.
        runs.pop_back();
        --m_runCount;
        // The trace may be back at the level before: On from 1000, Off at 2000, then On at 2000
        // leaves only the run from 1000, with no change counted.
        if (!runs.empty() && runs.back().level == level) return;
    }
    const Run* prev = runs.empty() ? nullptr : &runs.back();
    const Level before = prev ? prev->lastKnown : Level::None;
    const std::uint32_t count = prev ? prev->changes : 0;
    // Compares with the last known level, not the previous run: On, Unknown, Off gives counts 0,
    // 0, 1.
    const bool change = known(level) && known(before) && level != before;
    runs.push_back(Run{t, count + (change ? 1u : 0u), level, known(level) ? level : before});
    ++m_runCount;
}

// Drops the first run that ends soonest, which is where the second run of its trace starts. With
// second runs at 500 on IN1 and 300 on IN2, IN2 loses its first and the horizon becomes 300 for
// all ten channels.
void Timeline::dropOldest() {
    int oldest = -1;
    for (int c = 0; c < kChannels; ++c) {
        if (m_runs[c].size() < 2) continue;
        if (oldest < 0 || m_runs[c][1].startMs < m_runs[oldest][1].startMs) oldest = c;
    }
    if (oldest < 0) return;
    m_runs[oldest].pop_front();
    --m_runCount;
    ++m_dropped;
    m_horizonMs = std::max(m_horizonMs, m_runs[oldest].front().startMs);
}

// Finds the first run that starts after t and steps back one. With starts at 100 and 200, 150
// gives 0, 200 gives 1 and 99 gives -1.
long Timeline::runIndexAt(int channel, std::int64_t t) const {
    const std::deque<Run>& runs = m_runs[channel];
    auto it = std::upper_bound(runs.begin(), runs.end(), t,
                               [](std::int64_t v, const Run& r) { return v < r.startMs; });
    return static_cast<long>(it - runs.begin()) - 1;
}

// The last run has no end, so a time after the latest event reads as its level.
Level Timeline::levelAt(int channel, std::int64_t t) const {
    if (channel < 0 || channel >= kChannels || empty() || t < m_horizonMs) return Level::None;
    const long i = runIndexAt(channel, t);
    return i < 0 ? Level::None : m_runs[channel][static_cast<std::size_t>(i)].level;
}

States Timeline::statesAt(std::int64_t t) const {
    States s;
    for (int c = 0; c < kChannels; ++c) s[c] = levelAt(c, t);
    return s;
}

std::size_t Timeline::changesIn(int channel, std::int64_t from, std::int64_t to) const {
    if (channel < 0 || channel >= kChannels || to <= from) return 0;
    from = std::max(from, m_horizonMs);
    if (to <= from) return 0;
    const std::deque<Run>& runs = m_runs[channel];
    const long a = runIndexAt(channel, from);
    const long b = runIndexAt(channel, to);
    if (b < 0) return 0;
    const std::uint32_t upper = runs[static_cast<std::size_t>(b)].changes;
    // Before the first kept run: count from that run's own figure.
    const std::uint32_t lower = a >= 0 ? runs[static_cast<std::size_t>(a)].changes : runs.front().changes;
    // Counts of 3 at from and 7 at to give 4. A change exactly at from is already in the lower
    // figure, so it is left out. Unsigned subtraction stays right when the counter wraps.
    return static_cast<std::uint32_t>(upper - lower);
}

// With Off from 100 and On from 200, [150, 200) gives 1 and [150, 201) gives 3. Any part before
// the horizon adds the None bit.
unsigned Timeline::levelsIn(int channel, std::int64_t from, std::int64_t to) const {
    if (channel < 0 || channel >= kChannels || to <= from) return 0;
    unsigned mask = 0;
    if (empty() || from < m_horizonMs) mask |= 1u << static_cast<int>(Level::None);
    if (empty() || to <= m_horizonMs) return mask;
    from = std::max(from, m_horizonMs);
    const std::deque<Run>& runs = m_runs[channel];
    long i = runIndexAt(channel, from);
    if (i < 0) {
        mask |= 1u << static_cast<int>(Level::None);
        i = 0;
    }
    for (std::size_t k = static_cast<std::size_t>(i); k < runs.size() && runs[k].startMs < to; ++k) {
        mask |= 1u << static_cast<int>(runs[k].level);
        // All four levels are found, so the remaining runs cannot add anything.
        if (mask == 0xFu) break;
    }
    return mask;
}

std::size_t Timeline::memoryBytes() const {
    // A deque holds its runs in blocks of 512 bytes (libstdc++), plus a map of
    // block pointers.
    std::size_t bytes = sizeof(*this);
    for (const auto& r : m_runs) {
        // With 16-byte runs a block holds 32, so 100 runs count as 4 blocks.
        const std::size_t blocks = r.size() / (512 / sizeof(Run)) + 1;
        bytes += blocks * 512 + blocks * 2 * sizeof(void*);
    }
    return bytes;
}

}   // namespace record
