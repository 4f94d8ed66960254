// Re-opening a device gone, once a second.
#include "Reconnector.h"

Reconnector::Reconnector(const TickSource& ticks, TimerFactory& timers, QObject* parent)
    : QObject(parent), m_ticks(ticks) {
    m_timer = timers.createTimer();
    m_timer->setEnabled(false);
    m_timer->setInterval(kRetryMs);
    connect(m_timer.get(), &Timer::tick, this, &Reconnector::Tick);
}

Reconnector::~Reconnector() = default;

void Reconnector::begin(int error) {
    if (m_retrying) return;
    m_retrying = true;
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
    emit cancelled();
    emit retryingChanged(false);
}

std::uint32_t Reconnector::gapMs() const { return m_retrying ? m_ticks.tickCount() - m_since : 0; }

void Reconnector::Tick() {
    if (!m_retrying) {
        m_timer->setEnabled(false);
        return;
    }
    ++m_attempts;
    if (!m_attempt || !m_attempt()) return;   // the timer ticks on
    // The attempt may have cancelled (the owner gave up): then nothing more.
    if (!m_retrying) return;
    const std::uint32_t gap = m_ticks.tickCount() - m_since;
    m_retrying = false;
    m_timer->setEnabled(false);
    emit reconnected(static_cast<qint64>(gap));
    emit retryingChanged(false);
}
