#pragma once
// LiveReader: 实时读取. Polls the four inputs and six relays at an interval,
// as a client of the window's request queue, and reports each change. No
// widget.
//
// A round reads register 0 (the four inputs together) and the six relay
// registers 0x3C-0x41 in one read; a module that refuses that read with an
// exception gets six one-register reads instead from then on. Rounds start
// the interval apart, counted from one round's start to the next; a round
// still under way when the next is due is followed by it as soon as it ends.
// A round is queued only when none of its requests is still waiting, so the
// operator's requests always find the line at most one exchange away. A channel's state
// changes only on a sound answer. Reading stops by itself when the port
// closes and after kSilenceMs in which the module answered nothing.
#include "RequestQueue.h"
#include "Timer.h"

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

class LiveReader : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinIntervalMs = 20;
    static constexpr int kMaxIntervalMs = 5000;
    static constexpr int kSilenceMs = 2000;

    // The default interval at rate: twice a round's wire time (ten bits a
    // byte), at least kMinIntervalMs; 86 ms at 9600 bit/s.
    static int DefaultIntervalMs(int rate);

    // Borrowed; all must outlive the reader.
    LiveReader(RequestQueue& queue, const TickSource& ticks, TimerFactory& timers, QObject* parent = nullptr);
    ~LiveReader() override;

    // Starts reading at intervalMs (0: the default at the port's rate);
    // false, and nothing starts, when the port is not open.
    bool start(int intervalMs = 0);
    // Stops; reason: a line for the monitor before the counts (may be empty).
    void stop(const QString& reason = QString());
    bool running() const { return m_running; }
    int intervalMs() const { return m_interval; }

    long changes() const { return m_changes; }
    long rounds() const { return m_rounds; }
    long failedRounds() const { return m_failed; }
    bool blockRead() const { return m_block; }

signals:
    // Channel 0-3: IN1-IN4, 4-9: RY1-RY6, on a sound answer that shows its state.
    void channelRead(int channel, bool on);
    // A line for the monitor (start, each change, stop).
    void logLine(const QString& line);
    void runningChanged(bool running);

private:
    enum Tag { InputsTag = 0, BlockTag = 1, RelayTag = 2 };   // RelayTag + n: relay n+1
    void Tick();
    bool KeepGoing();
    void QueueRound();
    void OnReplied(const RequestQueue::Request& r, const ReplyView::Result& result, bool answered);
    void OnUnanswered(const RequestQueue::Request& r);
    void RequestDone(bool sound);
    void Seen(int channel, bool on);
    QString portText() const;

    RequestQueue& m_queue;
    const TickSource& m_ticks;
    std::unique_ptr<Timer> m_timer;
    bool m_running = false;
    int m_interval = 0;
    bool m_block = true;
    int m_outstanding = 0;   // requests of the round under way not yet done
    bool m_due = false;   // the next round's time came while this one was under way
    bool m_roundSound = true;
    std::uint32_t m_lastHeard = 0;
    std::array<int, 10> m_state{};   // -1 unknown, 0 off, 1 on
    long m_changes = 0;
    long m_rounds = 0;
    long m_failed = 0;
};
