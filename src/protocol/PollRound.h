#pragma once
// PollRound: one round of reading the module's four inputs and six relays,
// for the window's live reading and tq38ctl watch alike. It says which
// request goes next, judges every answer by the reply rules, and keeps what
// the rounds found: the ten channels' states, the counts, when the module
// was last heard. It sends nothing and keeps no clock: its caller does the
// exchanges, on whatever line it has, and tells it the time of each answer.
//
// A round reads register 0 (the four inputs together), then the six relay
// registers 0x3C-0x41 in one read. A module that refuses that read with an
// exception of its own gets six one-register reads instead, in the same
// round and in every later one. A gateway's exception (0A, 0B) says no
// module answered behind it: it fails the round and changes nothing.
//
// A round is all or nothing. A read answered soundly, from the request's
// station, holding only values the module can have, lets the round go on;
// anything else (no answer, a failed CRC test, only the adapter's echo, an
// exception, an impossible value, the device gone) ends it as a failed round,
// and the reads still to come are not sent: an answer that came late could
// pass for the next read's. After a sound round every channel is On or Off;
// after a failed one every channel is Unknown until a sound round.
//
// Events (start, stop, each change, each failed round, silence beginning and
// ending) go to one sink, for whatever shows or records them.
#include "ByteArray.h"
#include "ReplyRules.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class PollRound {
public:
    static constexpr int kChannels = Module::kInputCount + Module::kRelayCount;   // IN1-IN4, RY1-RY6
    // The shortest default interval: a USB adapter's receive latency (16 ms
    // on the common FTDI chips) makes shorter rounds no faster.
    static constexpr int kMinIntervalMs = 20;
    // The module silent this long (or for five intervals, when longer) is
    // silence that ends a watch.
    static constexpr int kSilenceMs = 2000;

    // The default interval at rate: twice a round's wire time (ten bits a
    // byte), so that a round takes at most half of the line; at least
    // kMinIntervalMs. With the block read: 86 ms at 9600 bit/s.
    static int DefaultIntervalMs(int rate, bool blockRead = true);
    // How long a module may be silent, at an interval, before it counts as gone quiet.
    static int SilenceBoundMs(int intervalMs);

    enum class State : std::int8_t { Unknown = -1, Off = 0, On = 1 };
    using States = std::array<State, kChannels>;
    // "IN1".."IN4", "RY1".."RY6".
    static const char* ChannelName(int channel);

    // What a request's exchange came to, as the caller saw it.
    struct Reply {
        // The reply rules' verdict on the answer (CheckReply); NoReply when
        // nothing, or only the adapter's echo, came within the wait.
        ReplyRules::ReplyVerdict verdict;
        ByteArray answer;   // the module's answer, without the adapter's echo
        ReplyRules::Framing framing = ReplyRules::Framing::Rtu;
        // Bytes of an earlier exchange came just before the request went out:
        // this answer may be that one.
        bool late = false;
        // The device or the connection went away.
        bool gone = false;
    };

    enum class Step {
        Next,     // the round goes on: request() is the next request
        Sound,    // the round ended, every read answered soundly
        Failed,   // the round ended without a sound answer to one of its reads
    };

    struct Event {
        enum class Kind {
            Started,        // reading began (counts reset, every channel Unknown)
            Change,         // channel: its state differs from the one confirmed before
            RoundFailed,    // reason: why
            SilenceBegan,   // the first round in which nothing at all came back
            SilenceEnded,   // something came back again; silentMs: since the module was last heard
            Stopped,        // reason: why (may be empty)
        };
        Kind kind = Kind::Started;
        std::int64_t atMs = 0;   // the caller's clock: for a change, when the read that saw it was answered
        int channel = -1;
        State state = State::Unknown;
        std::string reason;
        std::int64_t silentMs = 0;
    };
    using EventSink = std::function<void(const Event&)>;

    explicit PollRound(int station = 0);

    // The station the requests go to (0, which every module answers, by default).
    void setStation(int station);
    int station() const { return m_station; }
    void setEventSink(EventSink sink) { m_sink = std::move(sink); }

    // Begins reading: counts reset, every channel Unknown, the block read
    // tried again. No round is under way.
    void start(std::int64_t nowMs);
    // Ends reading; a round under way is dropped uncounted.
    void stop(std::int64_t nowMs, const std::string& reason = std::string());
    bool running() const { return m_running; }

    // Begins a round and returns its first request.
    const ByteArray& begin();
    bool underWay() const { return m_underWay; }
    // The request whose answer the round awaits (empty when none is under way).
    const ByteArray& request() const;

    // The answer to request(), at nowMs on the caller's clock.
    Step take(const Reply& reply, std::int64_t nowMs);

    // The channels as of the last round's end: Unknown after a failed round.
    const States& states() const { return m_shown; }
    // The round under way's channels so far: those its reads answered soundly
    // (the inputs, once their read is answered), Unknown for the rest.
    const States& seen() const { return m_seen; }
    // The channels as last confirmed by a sound round (Unknown before any).
    const States& confirmed() const { return m_confirmed; }

    long rounds() const { return m_rounds; }
    long failedRounds() const { return m_failed; }
    long soundRounds() const { return m_rounds - m_failed; }
    long changes() const { return m_changes; }
    bool blockRead() const { return m_block; }
    // Whether the module has answered anything since start, and when it last did.
    bool heard() const { return m_heard; }
    std::int64_t lastHeardMs() const { return m_lastHeard; }
    // The last round ended without the module answering anything soundly
    // (a refusal counts as an answer, a reply that fails the checks does not).
    bool silent() const { return m_silent; }
    // Why the last failed round failed ("" before any).
    const std::string& lastProblem() const { return m_lastProblem; }

private:
    Step fail(const std::string& reason, std::int64_t nowMs);
    Step next(std::int64_t nowMs);
    void endRound(bool sound, std::int64_t nowMs);
    void emitEvent(Event e) const;

    int m_station = 0;
    EventSink m_sink;
    bool m_running = false;
    bool m_underWay = false;
    bool m_block = true;
    int m_step = 0;   // 0: the inputs; then the block read, or relay n (1..6)
    ByteArray m_request;
    bool m_roundHeard = false;
    States m_seen{};   // this round's values so far
    std::array<std::int64_t, kChannels> m_seenAt{};
    States m_shown{};
    States m_confirmed{};
    long m_rounds = 0;
    long m_failed = 0;
    long m_changes = 0;
    bool m_heard = false;
    std::int64_t m_lastHeard = 0;
    bool m_silent = false;
    bool m_roundReplied = false;      // something came back in the round under way
    bool m_quiet = false;             // between SilenceBegan and SilenceEnded
    std::int64_t m_silentSince = 0;   // when the module was last heard before the silence
    std::string m_lastProblem;
};
