/*
 * Moves simulated time by repeatedly picking the earliest callback or running timer that is due,
 * setting the clock to its moment and running it. The search starts afresh after each one, so
 * whatever a listener schedules or re-arms within the limit still runs in the same advance. Timers
 * add themselves on construction and leave on destruction.
 */
#include "FakeClock.h"

#include <algorithm>

FakeClock::FakeClock(std::uint32_t startTick) : m_startTick(startTick) {}

FakeClock::~FakeClock() = default;

std::unique_ptr<Timer> FakeClock::createTimer(QObject* parent) { return createFakeTimer(parent); }

std::unique_ptr<FakeTimer> FakeClock::createFakeTimer(QObject* parent) {
    return std::make_unique<FakeTimer>(*this, parent);
}

void FakeClock::registerTimer(FakeTimer* t) { m_timers.push_back(t); }

void FakeClock::unregisterTimer(FakeTimer* t) {
    m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), t), m_timers.end());
}

// The sequence number keeps callbacks for the same moment in the order they were added.
void FakeClock::at(std::uint64_t t, std::function<void()> fn) { m_scheduled.push_back({t, m_seq++, std::move(fn)}); }

// Runs the earliest thing due at or before limit; false when nothing is due.
bool FakeClock::runOneDue(std::uint64_t limit) {
    // Earliest scheduled callback.
    auto sit = m_scheduled.end();
    for (auto it = m_scheduled.begin(); it != m_scheduled.end(); ++it) {
        if (it->t <= limit && (sit == m_scheduled.end() || it->t < sit->t || (it->t == sit->t && it->seq < sit->seq)))
            sit = it;
    }
    // Earliest running timer (creation order breaks ties).
    FakeTimer* due = nullptr;
    for (FakeTimer* t : m_timers) {
        if (t->running() && t->m_due <= limit && (!due || t->m_due < due->m_due)) due = t;
    }
    if (sit == m_scheduled.end() && !due) return false;
    if (sit != m_scheduled.end() && (!due || sit->t <= due->m_due)) {
        // A callback may have been scheduled for a time already past; max keeps the clock from
        // running backwards.
        m_now = std::max(m_now, sit->t);
        // Taken out and erased before the call, since fn may call at(), which can reallocate the
        // vector and invalidate sit.
        auto fn = std::move(sit->fn);
        m_scheduled.erase(sit);
        fn();
        return true;
    }
    m_now = std::max(m_now, due->m_due);
    due->fire();
    return true;
}

void FakeClock::advanceTo(std::uint64_t t) {
    while (runOneDue(t)) {
    }
    if (t > m_now) m_now = t;
}

void FakeClock::advance(std::uint64_t ms) { advanceTo(m_now + ms); }

void FakeClock::pump() {
    while (runOneDue(m_now)) {
    }
}

FakeTimer::FakeTimer(FakeClock& clock, QObject* parent) : Timer(parent), m_clock(clock) { m_clock.registerTimer(this); }

FakeTimer::~FakeTimer() { m_clock.unregisterTimer(this); }

void FakeTimer::setInterval(int ms) {
    m_interval = ms < 0 ? 0 : ms;
    // Counts afresh from now: set to 100 at time 250, the timer is next due at 350.
    m_due = m_clock.now() + static_cast<std::uint64_t>(m_interval);
}

void FakeTimer::setEnabled(bool on) {
    // Enabling a running timer again must not postpone its tick.
    if (on == m_enabled) return;
    m_enabled = on;
    if (on) m_due = m_clock.now() + static_cast<std::uint64_t>(m_interval);
}

void FakeTimer::fire() {
    // Schedule the next tick first, so a listener that re-arms the timer wins.
    m_due = m_clock.now() + static_cast<std::uint64_t>(m_interval);
    ++m_ticks;
    emit tick();
}
