#include "cAutoComm.h"

#include "FrameCodec.h"

#include <QCoreApplication>

namespace {

constexpr int kStartDelayMs = SearchPlan::kReplyTimerMs;   // before the first probe, and after an announcement
constexpr int kNextProbeMs = 10;     // between the end of one probe and the start of the next
// An answer is announced only after the port object's quiet gap has run out,
// checked on its polling ticks: allow for the gap and two polling periods.
constexpr int kAnnounceAllowanceMs = cComm::kQuietGapMs + 2 * cComm::kPollIntervalMs;

// OpenComm's result for a rate that has no line setting.
constexpr std::int32_t kOpenRateRefused = 3;

}   // namespace

cAutoComm::cAutoComm(std::function<void()> pumpEvents, QObject* parent)
    : QObject(parent), m_pump(std::move(pumpEvents)) {
    if (!m_pump) m_pump = [] { QCoreApplication::processEvents(); };
}

cAutoComm::~cAutoComm() { Unbind(); }

void cAutoComm::Unbind() {
    for (auto& c : m_conns) QObject::disconnect(c);
    m_conns.clear();
}

void cAutoComm::release() {
    m_released = true;
    Unbind();
}

std::int32_t cAutoComm::Baudrate() const { return SearchPlan::rate(m_at); }

int cAutoComm::AwaitTime(int probeBytes, int rate) {
    return SearchPlan::AwaitTime(probeBytes, rate) + kAnnounceAllowanceMs;
}

HexText cAutoComm::GetHEXString(const ByteArray& bData) const { return FrameCodec::GetHEXString(bData); }

void cAutoComm::GetCRC(const ByteArray& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH) const {
    FrameCodec::GetCRC(Data, Nums, crcL, crcH);
}

bool cAutoComm::CheckCRC(const ByteArray& Data, std::int16_t Nums) const { return FrameCodec::CheckCRC(Data, Nums); }

ByteArray cAutoComm::GetByteArrForHexString(const std::string& inHexString, const std::string& Delimiter) const {
    return FrameCodec::GetByteArrForHexString(inHexString, Delimiter);
}

void cAutoComm::InitComm(cComm& oFrmComm, Timer& oFrmTimer, const ByteArray& arrSendBuff) {
    if (m_released) return;
    oFrmComm.CloseComm();
    oFrmTimer.setEnabled(false);
    oFrmTimer.setInterval(kStartDelayMs);

    Unbind();
    m_oComm = &oFrmComm;
    m_oTimer = &oFrmTimer;
    // Direct connections: a tick reaches the listeners bound before us (the
    // main window) first.
    m_conns.push_back(connect(&oFrmComm, &cComm::OnComm, this, &cAutoComm::oComm_OnComm, Qt::DirectConnection));
    m_conns.push_back(connect(&oFrmComm, &cComm::OnSend, this, &cAutoComm::oComm_OnSend, Qt::DirectConnection));
    m_conns.push_back(connect(&oFrmTimer, &Timer::tick, this, &cAutoComm::oTimer_Tick, Qt::DirectConnection));

    m_arrProbe = arrSendBuff;
    m_state = Idle;
    m_at = SearchPlan::Cursor();
}

void cAutoComm::StartAutoDetect() {
    if (m_released) return;
    m_state = ProbeNext;
    m_at = SearchPlan::Cursor();
    if (m_oTimer) m_oTimer->setEnabled(true);
}

void cAutoComm::oComm_OnComm() {
    if (m_released || !m_oComm || !m_oTimer) return;
    // An announcement with nothing collected is the tail of a burst that an
    // earlier probe already took or discarded: it is no answer.
    if (m_oComm->DataLen() <= 0) return;
    m_oTimer->rearm(kStartDelayMs);
    m_state = ReplyArrived;
}

void cAutoComm::oComm_OnSend(const ByteArray& /*SendBytes*/) {}

void cAutoComm::DiscardStale() {
    if (m_oComm && m_oComm->DataLen() > 0) (void)m_oComm->GetData();
}

void cAutoComm::oTimer_Tick() {
    if (m_released || !m_oComm || !m_oTimer) return;
    m_oTimer->setEnabled(false);

    QPointer<cAutoComm> self(this);
    // True once a listener (or an event run by the pump) released or deleted
    // us, or the borrowed objects went away: the tick must end at once.
    auto gone = [&] { return !self || m_released || !m_oComm || !m_oTimer; };

    switch (m_state) {
    case Idle: return;
    case ProbeNext: ProbeNextStep(); return;
    case AwaitReply:
        m_oComm->CloseComm();
        m_oTimer->rearm(kNextProbeMs);
        m_state = ProbeNext;
        emit EndDetect(m_at.port, Baudrate(), false);
        return;
    case ReplyArrived: {
        m_arrReply = m_oComm->GetData();
        m_ContinueScan = false;
        m_oComm->CloseComm();
        emit RecvData(m_arrReply, m_ContinueScan);
        if (gone()) return;
        emit EndDetect(m_at.port, Baudrate(), true);
        if (gone()) return;
        if (!m_ContinueScan) {
            emit AllOK();
            return;   // the listener may have released and dropped us
        }
        m_oTimer->rearm(kNextProbeMs);
        m_state = ProbeNext;
        return;
    }
    }
}

void cAutoComm::ProbeNextStep() {
    QPointer<cAutoComm> self(this);
    auto gone = [&] { return !self || m_released || !m_oComm || !m_oTimer; };
    if (!m_plan.next(m_at)) {
        emit AllOK();
        return;   // the listener may have released and dropped us
    }
    const std::int32_t port = m_at.port;
    const std::int32_t rate = Baudrate();

    emit StartDetect(port, rate);
    if (gone()) return;
    m_oComm->CloseComm();
    m_pump();
    if (gone()) return;
    // Whatever the port object still holds belongs to an earlier probe.
    DiscardStale();
    const std::int32_t rc = m_oComm->OpenComm(port, rate);

    if (m_oComm->PortOpen()) {
        if (!m_arrProbe.empty()) m_oComm->SendData(m_arrProbe);
        if (gone()) return;
        m_pump();
        if (gone()) return;
        m_state = AwaitReply;
        m_oTimer->rearm(AwaitTime(static_cast<int>(m_arrProbe.size()), rate));
        return;
    }

    emit EndDetect(port, rate, false);
    if (gone()) return;
    // A rate the port object has no line setting for says nothing about the
    // port: go on with its next rate. A port that does not open skips the rest.
    if (rc != kOpenRateRefused) m_plan.leavePort(m_at);
    m_oTimer->rearm(kNextProbeMs);
    m_state = ProbeNext;
}
