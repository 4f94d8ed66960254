#pragma once
// Millisecond timers and the tick counter, as the serial, detect and ui layers see them.
//
// A Timer ticks every interval() ms while it is enabled and its interval is
// above 0 (an interval of 0 never ticks). Disabling and enabling it again
// starts the full interval over; so does setting the interval while enabled.
// Enabling an already enabled timer changes nothing. Each tick reaches the
// listeners of tick() one after the other, in the order they were connected
// (direct connections).
//
// The production timer runs on the Qt event loop; tests use a fake clock
// that moves every timer and the tick counter together.
#include <QObject>
#include <cstdint>
#include <memory>

class Timer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Timer() override = default;

    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual bool isEnabled() const = 0;

    // Stop, then start: the whole interval runs from now.
    void restart() {
        setEnabled(false);
        setEnabled(true);
    }
    // Stop, set the interval, start.
    void rearm(int ms) {
        setEnabled(false);
        setInterval(ms);
        setEnabled(true);
    }

signals:
    void tick();
};

// The 32-bit millisecond tick counter (wraps after about 49.7 days).
class TickSource {
public:
    virtual ~TickSource() = default;
    virtual std::uint32_t tickCount() const = 0;
};

// Makes timers; lets a window create its timers without knowing whether time is real.
class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    virtual std::unique_ptr<Timer> createTimer(QObject* parent = nullptr) = 0;
};

// Real time: QTimer-backed timers and the system's monotonic millisecond count.
class SystemTickSource : public TickSource {
public:
    std::uint32_t tickCount() const override;
};

class QtTimerFactory : public TimerFactory {
public:
    std::unique_ptr<Timer> createTimer(QObject* parent = nullptr) override;
};

// The process-wide real-time clock and timer factory.
TickSource& systemTickSource();
TimerFactory& systemTimerFactory();
