#pragma once
// Reconnector: re-opens a device that has gone, about once a second, until
// it is back. It knows nothing of ports: the owner hands it the attempt. An
// attempt is either synchronous (a function that opens the same COM number's
// device and says whether it is open) or one that ends later (it starts
// connecting to the same endpoint, and the owner says how it ended through
// the Done it was given). No widget; the timer and the tick counter are
// injected, so it runs on simulated time in tests.
//
//   idle      --begin(error)--------------------------> retrying (offlineBegan)
//   retrying  --kRetryMs after the last attempt ended--> attempt in flight
//   in flight --done(false)---------------------------> retrying
//   in flight --done(true)----------------------------> idle (reconnected, gap)
//   retrying, in flight --cancel()--------------------> idle (cancelled; the
//                                                        attempt given up)
//
// At most one attempt is in flight; the next starts kRetryMs after the last
// one ended, however long it took. A done() for an attempt given up (after
// cancel(), or from before a later begin()) is ignored. The gap runs from
// begin() to the end of the attempt that opened the device again. Its two
// signals are what a record of the session takes as the offline gap's start
// (with the error) and the reconnection (with the gap's length).
#include "Timer.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

class Reconnector : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetryMs = 1000;
    // How an attempt ended: true when the device is open again. Only the
    // first call for an attempt counts; it may come before the attempt's
    // start function returns.
    using Done = std::function<void(bool open)>;

    // Borrowed; both must outlive the object.
    Reconnector(const TickSource& ticks, TimerFactory& timers, QObject* parent = nullptr);
    ~Reconnector() override;

    // One synchronous attempt to open the device again: true when it is open.
    void setAttempt(std::function<bool()> attempt);
    // An attempt that ends later: start begins it and hands done on to
    // whatever ends it; giveUp, when set, is called when the retrying is
    // cancelled with the attempt still in flight.
    void setAsyncAttempt(std::function<void(Done done)> start, std::function<void()> giveUp = {});

    // The device went (error: the port layer's SioError): retrying starts, the
    // first attempt kRetryMs from now. Ignored while retrying already.
    void begin(int error);
    // Stops retrying (the operator stopped live reading, closed the port or
    // the window) and gives up an attempt in flight. Nothing when not retrying.
    void cancel();
    bool retrying() const { return m_retrying; }
    // Whether an attempt has begun and not yet ended.
    bool attemptInFlight() const { return m_inFlight; }
    // Attempts begun since begin().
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
    void Finished(unsigned serial, bool open);

    const TickSource& m_ticks;
    std::unique_ptr<Timer> m_timer;
    std::function<void(Done)> m_start;
    std::function<void()> m_giveUp;
    bool m_retrying = false;
    bool m_inFlight = false;
    unsigned m_serial = 0;   // the attempt in flight; a done() for another is ignored
    std::uint32_t m_since = 0;
    long m_attempts = 0;
};
