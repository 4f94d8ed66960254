#pragma once
// Reconnector: re-opens a device that has gone, about once a second, until
// it is back. It knows nothing of ports: the owner hands it the attempt (a
// function that opens the same COM number's device, or the same endpoint,
// and says whether it is open). No widget; the timer and the tick counter
// are injected, so it runs on simulated time in tests.
//
//   idle      --begin(error)---------------------> retrying (offlineBegan)
//   retrying  --every kRetryMs: attempt() true---> idle (reconnected, gap)
//   retrying  --cancel()-------------------------> idle (cancelled)
//
// The gap runs from begin() to the attempt that opened the device again.
// Its two signals are what a record of the session takes as the offline
// gap's start (with the error) and the reconnection (with the gap's length).
#include "Timer.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

class Reconnector : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetryMs = 1000;

    // Borrowed; both must outlive the object.
    Reconnector(const TickSource& ticks, TimerFactory& timers, QObject* parent = nullptr);
    ~Reconnector() override;

    // One attempt to open the device again: true when it is open.
    void setAttempt(std::function<bool()> attempt) { m_attempt = std::move(attempt); }

    // The device went (error: the port layer's SioError): retrying starts, the
    // first attempt kRetryMs from now. Ignored while retrying already.
    void begin(int error);
    // Stops retrying (the operator stopped live reading, closed the port or
    // the window). Nothing when not retrying.
    void cancel();
    bool retrying() const { return m_retrying; }
    // Attempts made since begin().
    long attempts() const { return m_attempts; }
    // How long the device has been gone (0 when not retrying).
    std::uint32_t gapMs() const;

signals:
    // The device went: the offline gap begins.
    void offlineBegan(int error);
    // The device is open again after gapMs without it.
    void reconnected(qint64 gapMs);
    void cancelled();
    void retryingChanged(bool retrying);

private:
    void Tick();

    const TickSource& m_ticks;
    std::unique_ptr<Timer> m_timer;
    std::function<bool()> m_attempt;
    bool m_retrying = false;
    std::uint32_t m_since = 0;
    long m_attempts = 0;
};
