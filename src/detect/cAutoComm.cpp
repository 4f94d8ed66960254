#include "cAutoComm.h"

#include "FrameCodec.h"

#include <QCoreApplication>
#include <cstdlib>
#include <string>

namespace {

// The rates probed on every port, in order.
const char* const kBaudListText = "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200";

constexpr std::int32_t kLastPort = 16;
constexpr int kStartDelayMs = 300;    // before the first probe, and after an announcement
constexpr int kNextProbeMs = 10;      // between the end of one probe and the start of the next
constexpr int kMinAwaitMs = 100;      // floor of the computed await time
// An answer is announced only after the port object's quiet gap has run out,
// checked on its polling ticks: allow for the gap and two polling periods.
constexpr int kQuietGapMs = 100;
constexpr int kPollPeriodMs = 50;
constexpr int kAnnounceAllowanceMs = kQuietGapMs + 2 * kPollPeriodMs;

// OpenComm's result for a rate that has no line setting.
constexpr std::int32_t kOpenRateRefused = 3;

std::vector<std::int32_t> ParseBaudList(const std::string& text) {
    std::vector<std::int32_t> out;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        out.push_back(static_cast<std::int32_t>(std::strtol(piece.c_str(), nullptr, 10)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

} // namespace

cAutoComm::cAutoComm(std::function<void()> pumpEvents, QObject* parent)
    : QObject(parent), m_arrBaudList(ParseBaudList(kBaudListText)), m_pump(std::move(pumpEvents)) {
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

std::int32_t cAutoComm::Baudrate() const {
    if (m_BaudIndex < 0 || m_BaudIndex >= static_cast<std::int32_t>(m_arrBaudList.size())) return 0;
    return m_arrBaudList[static_cast<std::size_t>(m_BaudIndex)];
}

int cAutoComm::AwaitTime(int probeBytes, int rate) {
    // bytes * 10 bits / rate * 4.5 * 1000 ms, rounded half to even, in exact
    // integer arithmetic (37.5 must round to 38, not to 37 by a binary fraction).
    int computed = 0;
    if (probeBytes > 0 && rate > 0) {
        const long long num = static_cast<long long>(probeBytes) * 45000;
        long long q = num / rate;
        const long long twiceRem = 2 * (num % rate);
        if (twiceRem > rate || (twiceRem == rate && (q % 2) != 0)) ++q;
        computed = q > 1000000 ? 1000000 : static_cast<int>(q);
    }
    if (computed < kMinAwaitMs) computed = kMinAwaitMs;
    return computed + kAnnounceAllowanceMs;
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
    m_CurPort = 0;
    m_BaudIndex = -1;
}

void cAutoComm::StartAutoDetect() {
    if (m_released) return;
    m_state = ProbeNext;
    m_CurPort = 0;
    m_BaudIndex = -1;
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
    case Idle:
        return;
    case ProbeNext:
        ProbeNextStep();
        return;
    case AwaitReply:
        m_oComm->CloseComm();
        m_oTimer->rearm(kNextProbeMs);
        m_state = ProbeNext;
        emit EndDetect(m_CurPort, Baudrate(), false);
        return;
    case ReplyArrived: {
        m_arrReply = m_oComm->GetData();
        m_ContinueScan = false;
        m_oComm->CloseComm();
        emit RecvData(m_arrReply, m_ContinueScan);
        if (gone()) return;
        emit EndDetect(m_CurPort, Baudrate(), true);
        if (gone()) return;
        if (!m_ContinueScan) {
            emit AllOK();
            return;  // the listener may have released and dropped us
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
    const std::int32_t lastIndex = static_cast<std::int32_t>(m_arrBaudList.size()) - 1;

    if (m_BaudIndex >= lastIndex || m_CurPort == 0) {
        m_BaudIndex = -1;
        ++m_CurPort;
        if (m_CurPort > kLastPort) {
            emit AllOK();
            return;  // the listener may have released and dropped us
        }
    }
    ++m_BaudIndex;
    const std::int32_t port = m_CurPort;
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
    if (rc != kOpenRateRefused) m_BaudIndex = lastIndex;
    m_oTimer->rearm(kNextProbeMs);
    m_state = ProbeNext;
}
