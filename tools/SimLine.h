#pragma once
// The simulated RS-485 line between one host and the modules on it, free of
// any I/O: it frames what the host sends, hands each frame to every module,
// and schedules what the host hears, byte by byte on the line's own time.
//
// - Framing: a complete 8-byte 03/06 request with a valid CRC is taken at
//   once; anything else ends with 3.5 character times of silence (at least
//   2 ms) at the host's rate, or when more than 256 bytes came without a pause.
//   Such an overrun drops the bytes up to the next silence; the log sums the
//   burst up in one line when it ends (and one per MiB while it lasts), and
//   the echo of a burst is logged for its first 256 bytes only: garbage
//   at any rate keeps the log small.
// - A module answers only when the host runs at the module's rate. Its answer
//   starts the reply delay after the request, plus three bit times for each
//   module before it on the line (modules do not turn around at the same
//   instant). Answers that overlap are combined bit by bit as the line
//   carries them: the line reads 1 when idle and 0 while any driver sends a 0
//   (start bits, zero bits). The host's receiver then decodes the combined
//   bits as a UART does; the bytes it gets fail the CRC.
// - Echo: an adapter whose receiver stays on hears every byte the host sends,
//   at once and at any rate, ahead of any answer.
// - Faults, drawn for each module answer from a generator seeded with `seed`:
//   dropped (not sent), corrupted (one bit of one byte flipped, which the
//   CRC always detects), late (sent `lateMs` later than usual).
// - A request that comes while 16384 bytes are still on their way to the host
//   finds the modules busy and is dropped (memory stays bounded).
// - Noise: while the line is idle, bursts of 1..8 random bytes reach the host,
//   the gap before each burst drawn evenly from 0..2 x noiseGapMs (mean
//   noiseGapMs). The modules' receivers are not disturbed by it. Its own
//   generator, seeded from `seed`, so faults and noise do not shift each other.
//
// Times are nanoseconds on any monotonic clock; rates are bit/s, ten bits a
// byte.
#include "ByteArray.h"
#include "Module.h"
#include "SimModule.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

class SimLine {
public:
    struct Options {
        int replyDelayMs = 5;
        bool echo = false;
        double dropPct = 0;      // 0..100
        double corruptPct = 0;   // 0..100
        double latePct = 0;      // 0..100
        int lateMs = 0;
        bool noise = false;
        int noiseGapMs = 500;
        std::uint32_t seed = 1;
        // >= 0: after this many answers the next request hangs the line up
        // (like a pulled adapter): nothing more is received or sent.
        int hangUpAfter = -1;
    };
    // A log line; `always` marks lines shown even when frames are not logged.
    using Log = std::function<void(const std::string& text, bool always)>;

    // The modules are shared with other lines and must outlive this one; with
    // none the line is an adapter with no module. `named`: log lines about a
    // module carry its station address (several modules on the line).
    SimLine(std::vector<SimModule*> modules, const Options& options, Log log = {}, bool named = false);

    // Bytes from the host, received at `now` while the host runs at hostRate.
    void receive(const std::uint8_t* data, std::size_t n, std::int64_t now, int hostRate);
    // Advances the line to `now`: ends frames by silence, starts noise, and
    // returns the bytes the host has received by then, in order.
    ByteArray take(std::int64_t now);
    // When take() next has something to do, or -1 when only new bytes from the host will.
    std::int64_t nextDeadline() const;

    // Answers counted since the start (for the log and tests).
    struct Counts {
        unsigned answers = 0, dropped = 0, corrupted = 0, late = 0, collisions = 0, noiseBursts = 0;
    };
    const Counts& counts() const { return m_counts; }
    // The line was hung up (Options::hangUpAfter).
    bool hungUp() const { return m_hungUp; }
    // Another host takes the line: what was received from the last one and
    // the answers still on their way to it are dropped.
    void dropPending();

    static std::int64_t bitNs(int rate) { return 1000000000LL / rate; }
    static std::int64_t byteNs(int rate) { return Module::WireTimeNs(1, rate); }
    // The time n whole bytes take on the line.
    static std::int64_t wireNs(std::size_t n, int rate) { return Module::WireTimeNs(n, rate); }
    static std::int64_t silenceNs(int rate);

    // One driver on the line: bytes sent from `start` at `rate`.
    struct Transmission {
        ByteArray bytes;
        std::int64_t start;
    };
    // What a receiver at `rate` decodes when the transmissions (all at that
    // rate) share the line: each byte with the time its stop bit ends.
    static std::vector<std::pair<std::int64_t, std::uint8_t>> combine(const std::vector<Transmission>& tx, int rate);

private:
    void handleFrame(const ByteArray& frame, std::int64_t now);
    bool hangUpNow();
    bool lineBusy() const;
    bool answer(SimModule& m, const ByteArray& frame, int rate, std::int64_t now, Transmission& out);
    bool applyFaults(const SimModule& m, Transmission& t);
    void send(std::vector<Transmission>& answers, int rate);
    void countCollision(std::vector<Transmission>& answers, int rate);
    void queue(std::int64_t due, std::uint8_t byte);
    void log(const std::string& text, bool always = false) const;
    std::string who(const SimModule& m) const;
    bool draw(double pct);
    void logOverrun(bool ended);
    void scheduleNoise(std::int64_t from);

    std::vector<SimModule*> m_modules;
    Options m_opt;
    Log m_log;
    bool m_named;
    ByteArray m_rx;
    std::int64_t m_lastRx = 0;
    int m_rxRate = Module::kDefaultRate;
    // An overrun under way: bytes dropped since the last silence, and the first of them.
    std::uint64_t m_overrun = 0;
    ByteArray m_overrunHead;
    // Bytes on their way to the host, by the time the host has them.
    std::deque<std::pair<std::int64_t, std::uint8_t>> m_out;
    std::int64_t m_answerEnd = 0;   // when the last answer queued leaves the line
    std::mt19937 m_faultRng;
    std::mt19937 m_noiseRng;
    std::int64_t m_nextNoise = -1;
    Counts m_counts;
    bool m_hungUp = false;
};
