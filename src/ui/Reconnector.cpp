// Re-opening a device gone, once a second.
#include "Reconnector.h"

#include <QPointer>

Reconnector::Reconnector(const TickSource& ticks, TimerFactory& timers, QObject* parent)
    : QObject(parent), m_ticks(ticks) {
    m_timer = timers.createTimer();
    m_timer->setEnabled(false);
    m_timer->setInterval(kRetryMs);
    connect(m_timer.get(), &Timer::tick, this, &Reconnector::Tick);
}

Reconnector::~Reconnector() = default;

void Reconnector::setAttempt(std::function<bool()> attempt) {
    setAsyncAttempt([attempt = std::move(attempt)](const Done& done) { done(attempt && attempt()); });
}

void Reconnector::setAsyncAttempt(std::function<void(Done)> start, std::function<void()> giveUp) {
    m_start = std::move(start);
    m_giveUp = std::move(giveUp);
}

void Reconnector::begin(int error) {
    if (m_retrying) return;
    m_retrying = true;
    m_inFlight = false;
    ++m_serial;
    m_since = m_ticks.tickCount();
    m_attempts = 0;
    m_timer->rearm(kRetryMs);
    emit offlineBegan(error);
    emit retryingChanged(true);
}

void Reconnector::cancel() {
    if (!m_retrying) return;
    m_retrying = false;
    m_timer->setEnabled(false);
    ++m_serial;   // whatever the attempt in flight says later is no one's
    if (m_inFlight) {
        m_inFlight = false;
        if (m_giveUp) m_giveUp();
    }
    emit cancelled();
    emit retryingChanged(false);
}

std::uint32_t Reconnector::gapMs() const { return m_retrying ? m_ticks.tickCount() - m_since : 0; }

// The retry interval has passed since retrying began or the last attempt
// ended: the next attempt. The timer waits while it is in flight.
void Reconnector::Tick() {
    m_timer->setEnabled(false);
    if (!m_retrying || m_inFlight) return;
    ++m_attempts;
    m_inFlight = true;
    const unsigned serial = ++m_serial;
    if (!m_start) {
        Finished(serial, false);
        return;
    }
    QPointer<Reconnector> self(this);
    m_start([self, serial](bool open) {
        if (self) self->Finished(serial, open);
    });
}

void Reconnector::Finished(unsigned serial, bool open) {
    // Given up (cancelled, or retrying begun again) or said already.
    if (!m_retrying || !m_inFlight || serial != m_serial) return;
    m_inFlight = false;
    if (!open) {
        m_timer->rearm(kRetryMs);
        return;
    }
    const std::uint32_t gap = m_ticks.tickCount() - m_since;
    m_retrying = false;
    emit reconnected(static_cast<qint64>(gap));
    emit retryingChanged(false);
}
