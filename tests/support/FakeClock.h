#pragma once
// Simulated time for tests: one clock that moves the tick counter and every
// timer it made. Nothing happens until the test calls advance().
//
//  - A timer enabled (or re-armed) at time t with interval I ticks at t+I,
//    t+2I, ... while it stays enabled; interval 0 never ticks.
//  - Timers due at the same moment tick in the order they were created;
//    callbacks scheduled with at() for that moment run before them.
//  - Ticks run listeners directly, so whatever a listener changes (another
//    timer, the time a timer is due) takes effect at once.
// The clock must outlive the timers it made.
#include "Timer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class FakeTimer;

class FakeClock : public TickSource, public TimerFactory {
public:
    // startTick: what tickCount() reads at time 0 (use values near 2^32 to test the wrap).
    explicit FakeClock(std::uint32_t startTick = 0);
    ~FakeClock() override;

    std::uint32_t tickCount() const override { return static_cast<std::uint32_t>(m_startTick + m_now); }
    std::unique_ptr<Timer> createTimer(QObject* parent = nullptr) override;
    // Same, with the concrete type (for tests that inspect due times).
    std::unique_ptr<FakeTimer> createFakeTimer(QObject* parent = nullptr);

    // Milliseconds since the clock was made.
    std::uint64_t now() const { return m_now; }
    // Moves time forward by ms, running every tick and callback that falls due.
    void advance(std::uint64_t ms);
    void advanceTo(std::uint64_t t);
    // Runs fn when the clock reaches time t (at once, on the next advance, if t <= now).
    void at(std::uint64_t t, std::function<void()> fn);
    // "Let pending events run": runs what is due at the current time without moving it.
    void pump();

    // Bookkeeping used by FakeTimer.
    void registerTimer(FakeTimer* t);
    void unregisterTimer(FakeTimer* t);

private:
    bool runOneDue(std::uint64_t limit);

    std::uint32_t m_startTick;
    std::uint64_t m_now = 0;
    std::vector<FakeTimer*> m_timers;
    struct Scheduled {
        std::uint64_t t;
        std::uint64_t seq;
        std::function<void()> fn;
    };
    std::vector<Scheduled> m_scheduled;
    std::uint64_t m_seq = 0;
};

class FakeTimer : public Timer {
    Q_OBJECT
public:
    FakeTimer(FakeClock& clock, QObject* parent = nullptr);
    ~FakeTimer() override;

    void setInterval(int ms) override;
    int interval() const override { return m_interval; }
    void setEnabled(bool on) override;
    bool isEnabled() const override { return m_enabled; }

    bool running() const { return m_enabled && m_interval > 0; }
    std::uint64_t due() const { return m_due; }
    // Number of ticks delivered so far.
    int tickCount() const { return m_ticks; }

private:
    friend class FakeClock;
    void fire();

    FakeClock& m_clock;
    int m_interval = 0;
    bool m_enabled = false;
    std::uint64_t m_due = 0;
    int m_ticks = 0;
};
