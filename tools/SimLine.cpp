#include "SimLine.h"

#include "FrameCodec.h"

#include <algorithm>

namespace {

// Three bit times between the turnarounds of neighbouring modules.
constexpr int kTurnaroundStepBits = 3;
// Bytes on their way to the host at most; a host that asks faster than the
// line can answer finds the modules busy.
constexpr std::size_t kMaxQueued = 16384;
// An overrun's log line shows its first bytes, and one line sums up each MiB
// of a burst that goes on.
constexpr std::size_t kOverrunShown = 16;
constexpr std::uint64_t kOverrunLogEvery = 1u << 20;

std::int64_t msNs(int ms) { return static_cast<std::int64_t>(ms) * 1000000; }

}   // namespace

std::int64_t SimLine::silenceNs(int rate) {
    const std::int64_t t = rate > 0 ? 35LL * 1000000000 / rate : 0;
    return t < 2000000 ? 2000000 : t;
}

SimLine::SimLine(std::vector<SimModule*> modules, const Options& options, Log log, bool named)
    : m_modules(std::move(modules)), m_opt(options), m_log(std::move(log)), m_named(named), m_faultRng(options.seed),
      m_noiseRng(options.seed ^ 0x9E3779B9u) {}

void SimLine::log(const std::string& text, bool always) const {
    if (m_log) m_log(text, always);
}

std::string SimLine::who(const SimModule& m) const {
    return m_named ? "[" + std::to_string(m.address()) + "] " : std::string();
}

bool SimLine::draw(double pct) { return pct > 0 && static_cast<double>(m_faultRng()) * 100.0 / 4294967296.0 < pct; }

void SimLine::queue(std::int64_t due, std::uint8_t byte) {
    auto at =
        std::upper_bound(m_out.begin(), m_out.end(), due,
                         [](std::int64_t t, const std::pair<std::int64_t, std::uint8_t>& e) { return t < e.first; });
    m_out.insert(at, {due, byte});
}

void SimLine::receive(const std::uint8_t* data, std::size_t n, std::int64_t now, int hostRate) {
    if (n == 0 || m_hungUp) return;
    if (m_opt.echo) {
        for (std::size_t i = 0; i < n; ++i) queue(now, data[i]);
        // A burst's echo is logged for its first MaxFrame bytes.
        const std::size_t room =
            m_overrun || m_rx.size() >= SimModule::MaxFrame ? 0 : SimModule::MaxFrame - m_rx.size();
        if (room > 0)
            log("ECHO " + FrameCodec::GetHEXString(ByteArray(data, data + std::min(n, room))) +
                (n > room ? " ..." : ""));
    }
    m_rx.insert(m_rx.end(), data, data + n);
    m_lastRx = now;
    m_rxRate = hostRate;
    while (!m_overrun && SimModule::startsWithRequest(m_rx)) {
        const ByteArray frame(m_rx.begin(), m_rx.begin() + 8);
        m_rx.erase(m_rx.begin(), m_rx.begin() + 8);
        handleFrame(frame, now);
    }
    if (m_rx.size() > SimModule::MaxFrame || m_overrun) {
        // Dropped up to the next silence.
        if (!m_overrun) m_overrunHead.assign(m_rx.begin(), m_rx.begin() + kOverrunShown);
        const std::uint64_t before = m_overrun;
        m_overrun += m_rx.size();
        m_rx.clear();
        if (before / kOverrunLogEvery != m_overrun / kOverrunLogEvery) logOverrun(false);
    }
}

void SimLine::logOverrun(bool ended) {
    log("DROP overrun: " + std::to_string(m_overrun) + " bytes without a pause" + (ended ? "" : " so far") +
        ", more than " + std::to_string(SimModule::MaxFrame) + ": " + FrameCodec::GetHEXString(m_overrunHead) + " ...");
    if (!ended) return;
    m_overrun = 0;
    m_overrunHead.clear();
}

void SimLine::handleFrame(const ByteArray& frame, std::int64_t now) {
    log("RX " + FrameCodec::GetHEXString(frame));
    if (hangUpNow() || lineBusy()) return;
    const int rate = m_rxRate;
    std::vector<Transmission> answers;
    for (std::size_t k = 0; k < m_modules.size(); ++k) {
        Transmission t;
        if (!answer(*m_modules[k], frame, rate, now, t)) continue;
        // Each module turns around a few bit times after the one before it.
        t.start += static_cast<std::int64_t>(k) * kTurnaroundStepBits * 1000000000LL / rate;
        if (applyFaults(*m_modules[k], t)) answers.push_back(std::move(t));
    }
    if (!answers.empty()) send(answers, rate);
}

// Closes the line once the answers it was to give are given (Options::hangUpAfter).
bool SimLine::hangUpNow() {
    if (m_opt.hangUpAfter < 0 || m_counts.answers < static_cast<unsigned>(m_opt.hangUpAfter)) return false;
    log("hang-up: closing the line after " + std::to_string(m_counts.answers) + " answers", true);
    m_hungUp = true;
    m_rx.clear();
    m_out.clear();
    return true;
}

void SimLine::dropPending() {
    m_rx.clear();
    m_out.clear();
    m_overrun = 0;
    m_answerEnd = 0;
}

bool SimLine::lineBusy() const {
    if (m_out.size() < kMaxQueued) return false;
    log("DROP busy: the line still carries earlier answers");
    return true;
}

// The module's answer to frame heard at rate, due after the reply delay; false
// when it gives none (another rate, another station, no request).
bool SimLine::answer(SimModule& m, const ByteArray& frame, int rate, std::int64_t now, Transmission& out) {
    if (m.rate() != rate) {
        log(who(m) + "DROP line rate " + std::to_string(rate) + ", module at " + std::to_string(m.rate()));
        return false;
    }
    out.bytes = m.handle(frame);
    if (m.rate() != rate)
        log(who(m) + "baud code " + std::to_string(m.baudCode()) + ": module now at " + std::to_string(m.rate()) +
                " after this reply",
            true);
    if (out.bytes.empty()) {
        log(who(m) + "DROP " + m.dropReason());
        return false;
    }
    ++m_counts.answers;
    out.start = now + msNs(m_opt.replyDelayMs);
    return true;
}

// Drops, corrupts or delays the answer as the fault shares say; false when dropped.
bool SimLine::applyFaults(const SimModule& m, Transmission& t) {
    ByteArray& reply = t.bytes;
    // One draw decides between dropped, corrupted and sound.
    const double u = static_cast<double>(m_faultRng()) * 100.0 / 4294967296.0;
    if (u < m_opt.dropPct) {
        ++m_counts.dropped;
        log(who(m) + "FAULT answer dropped: " + FrameCodec::GetHEXString(reply));
        return false;
    }
    if (u < m_opt.dropPct + m_opt.corruptPct) {
        ++m_counts.corrupted;
        const std::size_t at = m_faultRng() % reply.size();
        reply[at] = static_cast<std::uint8_t>(reply[at] ^ (1u << (m_faultRng() % 8)));
        log(who(m) + "FAULT answer corrupted in byte " + std::to_string(at + 1));
    }
    if (draw(m_opt.latePct)) {
        ++m_counts.late;
        t.start += msNs(m_opt.lateMs);
        log(who(m) + "FAULT answer " + std::to_string(m_opt.lateMs) + " ms late");
    }
    return true;
}

// Queues the answers as the host receives them, overlapping ones combined.
void SimLine::send(std::vector<Transmission>& answers, int rate) {
    // The line carries one answer at a time from the host's view: a new one
    // starts no earlier than the end of what is still being sent.
    const auto first =
        std::min_element(answers.begin(), answers.end(), [](const Transmission& a, const Transmission& b) {
            return a.start < b.start;
        })->start;
    if (first < m_answerEnd) {
        for (Transmission& t : answers) t.start += m_answerEnd - first;
    }
    const auto bytes = combine(answers, rate);
    ByteArray shown;
    for (const auto& [due, byte] : bytes) {
        queue(due, byte);
        shown.push_back(byte);
        m_answerEnd = std::max(m_answerEnd, due);
    }
    if (bytes.size() != 0 && answers.size() > 1) countCollision(answers, rate);
    log("TX " + FrameCodec::GetHEXString(shown));
}

// Counts a collision when any two answers share the line.
void SimLine::countCollision(std::vector<Transmission>& answers, int rate) {
    std::sort(answers.begin(), answers.end(),
              [](const Transmission& a, const Transmission& b) { return a.start < b.start; });
    std::int64_t end = 0;
    bool overlap = false;
    for (const Transmission& t : answers) {
        overlap = overlap || t.start < end;
        end = std::max(end, t.start + wireNs(t.bytes.size(), rate));
    }
    if (overlap) {
        ++m_counts.collisions;
        log(std::to_string(answers.size()) + " answers overlap on the line");
    }
}

std::vector<std::pair<std::int64_t, std::uint8_t>> SimLine::combine(const std::vector<Transmission>& tx, int rate) {
    std::vector<Transmission> sorted(tx);
    std::sort(sorted.begin(), sorted.end(),
              [](const Transmission& a, const Transmission& b) { return a.start < b.start; });
    std::vector<std::pair<std::int64_t, std::uint8_t>> out;
    std::size_t i = 0;
    while (i < sorted.size()) {
        // A cluster: transmissions that overlap one another, combined bit by bit.
        const std::int64_t t0 = sorted[i].start;
        std::vector<std::uint8_t> bits;   // 1 = idle / mark
        std::size_t j = i;
        for (; j < sorted.size(); ++j) {
            // Whole bit times, to the nearest.
            const std::size_t offset =
                static_cast<std::size_t>(((sorted[j].start - t0) * rate + 500000000LL) / 1000000000LL);
            if (j > i && offset >= bits.size()) break;
            const std::size_t len = offset + static_cast<std::size_t>(Module::WireBits(sorted[j].bytes.size()));
            if (bits.size() < len) bits.resize(len, 1);
            for (std::size_t b = 0; b < sorted[j].bytes.size(); ++b) {
                const std::size_t at = offset + static_cast<std::size_t>(Module::WireBits(b));
                bits[at] = 0;   // start bit
                for (int d = 0; d < 8; ++d) bits[at + 1 + d] &= static_cast<std::uint8_t>(sorted[j].bytes[b] >> d & 1u);
            }
        }
        // The receiver: a 0 after idle is a start bit; eight data bits follow,
        // then the stop bit (a byte whose stop bit reads 0 is delivered all the same).
        std::size_t p = 0;
        while (p < bits.size()) {
            if (bits[p]) {
                ++p;
                continue;
            }
            std::uint8_t byte = 0;
            for (int d = 0; d < 8; ++d) {
                const std::size_t at = p + 1 + static_cast<std::size_t>(d);
                if (at >= bits.size() || bits[at]) byte = static_cast<std::uint8_t>(byte | 1u << d);
            }
            out.emplace_back(t0 + static_cast<std::int64_t>(p + 10) * 1000000000LL / rate, byte);
            p += 10;
        }
        i = j;
    }
    return out;
}

void SimLine::scheduleNoise(std::int64_t from) {
    const std::uint32_t span = static_cast<std::uint32_t>(2 * std::max(1, m_opt.noiseGapMs));
    m_nextNoise = from + msNs(static_cast<int>(m_noiseRng() % (span + 1)));
}

ByteArray SimLine::take(std::int64_t now) {
    if ((!m_rx.empty() || m_overrun) && now - m_lastRx >= silenceNs(m_rxRate)) {
        if (m_overrun) {
            m_overrun += m_rx.size();
            m_rx.clear();
            logOverrun(true);
        } else {
            const ByteArray frame = m_rx;
            m_rx.clear();
            handleFrame(frame, now);
        }
    }
    if (m_opt.noise) {
        if (m_nextNoise < 0) scheduleNoise(now);
        if (now >= m_nextNoise) {
            // Only an idle line: nothing coming in, nothing on its way out.
            if (m_rx.empty() && m_out.empty() && now >= m_answerEnd) {
                const std::size_t n = 1 + m_noiseRng() % 8;
                ByteArray burst;
                for (std::size_t i = 0; i < n; ++i) {
                    burst.push_back(static_cast<std::uint8_t>(m_noiseRng()));
                    queue(now, burst.back());
                }
                ++m_counts.noiseBursts;
                log("NOISE " + FrameCodec::GetHEXString(burst));
            }
            scheduleNoise(now);
        }
    }
    ByteArray out;
    while (!m_out.empty() && m_out.front().first <= now) {
        out.push_back(m_out.front().second);
        m_out.pop_front();
    }
    return out;
}

std::int64_t SimLine::nextDeadline() const {
    std::int64_t d = -1;
    auto take = [&d](std::int64_t t) {
        if (d < 0 || t < d) d = t;
    };
    if (!m_rx.empty() || m_overrun) take(m_lastRx + silenceNs(m_rxRate));
    if (!m_out.empty()) take(m_out.front().first);
    if (m_opt.noise) take(m_nextNoise < 0 ? 0 : m_nextNoise);
    return d;
}
