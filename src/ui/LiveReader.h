#pragma once
// LiveReader: 实时读取. Runs the poll round (PollRound: its reads, the
// fallback, the verdict) at an interval through the window's request queue,
// and reports what each round found. No widget.
//
// Rounds start the interval apart, counted from one round's start to the
// next; a round still under way when the next is due is followed by it as
// soon as it ends. A round's requests are queued one at a time, so the
// operator's requests always find the line at most one exchange away, and
// while reading runs their answers are taken as soon as they are whole. A
// read's sound answer is shown at once; a round that fails (no answer, a bad
// one, an impossible value) is counted, its lamps go to their unread state,
// and the next round goes on; silence is
// logged once when it begins and once when it ends. Reading stops by itself
// only when the port closes or the device is gone.
#include "PollRound.h"
#include "RequestQueue.h"
#include "Timer.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

class LiveReader : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinIntervalMs = PollRound::kMinIntervalMs;
    static constexpr int kMaxIntervalMs = 5000;

    // The default interval at rate: the poll round's; 86 ms at 9600 bit/s.
    static int DefaultIntervalMs(int rate);

    // Borrowed; all must outlive the reader.
    LiveReader(RequestQueue& queue, const TickSource& ticks, TimerFactory& timers, QObject* parent = nullptr);
    ~LiveReader() override;

    // Starts reading at intervalMs (0: the default at the port's rate);
    // false, and nothing starts, when the port is not open.
    bool start(int intervalMs = 0);
    // The station the polls go to (0, which every module answers, by default).
    void setStation(int station) { m_round.setStation(station); }
    // The network endpoint the port object is open through ("" for a COM
    // port): what the monitor and the record name instead of the COM number.
    void setNetworkEndpoint(const QString& url) { m_url = url; }
    // Stops; reason: a line for the monitor before the counts (may be empty).
    void stop(const QString& reason = QString());
    bool running() const { return m_running; }
    int intervalMs() const { return m_interval; }

    // The round: its counts (rounds, failed rounds, changes), states and events.
    const PollRound& round() const { return m_round; }
    long changes() const { return m_round.changes(); }
    long rounds() const { return m_round.rounds(); }
    long failedRounds() const { return m_round.failedRounds(); }
    bool blockRead() const { return m_round.blockRead(); }
    // The port read, "COM3" or the endpoint's URL ("" when none).
    QString endpoint() const;

signals:
    // Channel 0-3: IN1-IN4, 4-9: RY1-RY6, after each round: 1 on, 0 off, -1
    // not known (the round failed).
    void channelRead(int channel, int state);
    // A line for the monitor (start, each change, silence, stop).
    void logLine(const QString& line);
    void runningChanged(bool running);
    // Reading stopped because the device is gone (error: the port layer's
    // SioError); emitted after the stop line, runningChanged(false) and
    // every channel reported unread.
    void deviceLost(int error);
    // The round's events, and what each of its take()s came to, for the record.
    void roundEvent(const PollRound::Event& e);
    void roundStep(PollRound::Step step);

private:
    void Tick();
    void BeginRound();
    void Ask();
    void OnReplied(const RequestQueue::Request& r, const ReplyView::Result& result, bool answered);
    void OnUnanswered(const RequestQueue::Request& r);
    void Take(const PollRound::Reply& reply);
    void OnEvent(const PollRound::Event& e);
    QString portText() const;
    QString m_url;

    RequestQueue& m_queue;
    const TickSource& m_ticks;
    std::unique_ptr<Timer> m_timer;
    PollRound m_round;
    bool m_running = false;
    int m_interval = 0;
    bool m_asked = false;          // the round's request is with the queue
    bool m_due = false;            // the next round's time came while this one was under way
    PollRound::States m_shown{};   // as last reported through channelRead
};
