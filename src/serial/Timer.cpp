/*
 * Supplies real time to the program: periodic ticks from the Qt event loop and a millisecond count
 * from the steady clock. QtTimer remembers its interval and enabled flag apart from the inner
 * QTimer, and each change of either goes through apply, which runs the QTimer only when both allow
 * it. Callers reach these types through the factory and the two process-wide accessors.
 */
#include "Timer.h"

#include <QTimer>
#include <chrono>

namespace {

// A Timer on the Qt event loop. Interval 0 means "does not tick", unlike a
// bare QTimer, which would fire on every pass of the event loop.
class QtTimer final : public Timer {
public:
    explicit QtTimer(QObject* parent) : Timer(parent), m_timer(this) {
        // Qt's default coarse timers may drift by 5 % of the interval.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &Timer::tick);
    }
    void setInterval(int ms) override {
        m_interval = ms < 0 ? 0 : ms;
        apply(true);
    }
    int interval() const override { return m_interval; }
    void setEnabled(bool on) override {
        // A repeated enable must not restart an interval already running.
        if (on == m_enabled) return;
        m_enabled = on;
        apply(true);
    }
    bool isEnabled() const override { return m_enabled; }

private:
    void apply(bool restart) {
        if (m_enabled && m_interval > 0) {
            if (restart || !m_timer.isActive()) m_timer.start(m_interval);
        } else {
            m_timer.stop();
        }
    }
    QTimer m_timer;
    int m_interval = 0;
    bool m_enabled = false;
};

}   // namespace

std::uint32_t SystemTickSource::tickCount() const {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Keeps the low 32 bits, so 4294967296 ms reads as 0 again.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

std::unique_ptr<Timer> QtTimerFactory::createTimer(QObject* parent) { return std::make_unique<QtTimer>(parent); }

TickSource& systemTickSource() {
    static SystemTickSource s;
    return s;
}

TimerFactory& systemTimerFactory() {
    static QtTimerFactory f;
    return f;
}
