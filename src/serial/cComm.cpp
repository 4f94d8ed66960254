/*
 * Runs one serial port on top of a PortLayer and turns its byte stream into bursts. Each tick of
 * the lent timer goes through PollTick to ReadNow, which appends new bytes to the receive buffer
 * and notes the time; once the line has been quiet long enough, PollTick raises OnComm and the
 * listener can take the bytes with GetData. InitObject has to come before OpenComm, because a
 * successful open is what enables the timer. The port number and line settings in m_PortSetting
 * are shared by opening, reading, writing and closing.
 */
#include "cComm.h"

#include "Global.h"
#include "Module.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
long roundHalfEven(double x) {
    const double fl = std::floor(x);
    const double diff = x - fl;
    double r;
    // Exact halves look at the parity of the floor: 2.5 has floor 2, even, so 2; 3.5 has floor 3,
    // odd, so 4.
    if (diff < 0.5) r = fl;
    else if (diff > 0.5) r = fl + 1.0;
    else r = (std::fmod(fl, 2.0) == 0.0) ? fl : fl + 1.0;
    return static_cast<long>(r);
}


}   // namespace

cComm::cComm(PortLayer& io, const TickSource& ticks, QObject* parent) : QObject(parent), m_io(io), m_ticks(ticks) {
    Global::InitCommTables();
    m_QuietGap = kQuietGapMs;
    // Both buffers get their full size once; ReadNow copies by offset and relies on them never
    // shrinking.
    m_arrReadBuff.assign(kReadBuffSize, 0);
    m_arrRecvBuff.assign(kRecvBuffSize, 0);
    m_PortSetting = CommSetting{};
    m_isIdle = true;
}

cComm::~cComm() {
    // The lent timer may outlive this object, so it is stopped and unbound; the pointer is null if
    // the timer went first.
    if (m_oTimer) m_oTimer->setEnabled(false);
    QObject::disconnect(m_timerConn);
    CloseComm();
}

void cComm::InitObject(Timer& oFrmTimer) {
    oFrmTimer.setEnabled(false);
    oFrmTimer.setInterval(kPollIntervalMs);
    // Without this, lending the same timer twice would run PollTick twice per tick.
    QObject::disconnect(m_timerConn);
    m_oTimer = &oFrmTimer;
    m_timerConn = connect(&oFrmTimer, &Timer::tick, this, &cComm::PollTick, Qt::DirectConnection);
}

std::int32_t cComm::GetComPortList(std::vector<std::int32_t>& outComPortList) {
    outComPortList.assign(kSioMaxPort, 0);
    std::int32_t n = 0;
    for (int p = 1; p <= kSioMaxPort; ++p) {
        // Found ports are packed to the front: if only 3 and 5 open, the list starts 3, 5, 0 and
        // the result is 2.
        if (m_io.sio_open(p) == 0) outComPortList[static_cast<std::size_t>(n++)] = p;
        m_io.sio_close(p);
    }
    return n;
}

std::int32_t cComm::OpenComm(std::int32_t ComPort, std::int32_t Baudrate) {
    if (m_PortSetting.PortOpen) return 2;
    // Stored before the open because ConfigComm and CurrentRate read the port and baud code from
    // here.
    m_PortSetting.PortNo = ComPort;
    m_PortSetting.BaudCode = static_cast<std::int16_t>(Global::GetBaudCode(Baudrate));
    if (m_PortSetting.BaudCode == -1) return 3;

    if (m_oTimer) m_oTimer->setEnabled(false);
    if (m_io.sio_open(m_PortSetting.PortNo) != 0) {
        m_io.sio_close(m_PortSetting.PortNo);
        return 1;
    }
    if (!ConfigComm()) {
        m_io.sio_close(m_PortSetting.PortNo);
        return 1;
    }
    m_PortSetting.PortOpen = true;
    if (m_oTimer) m_oTimer->setEnabled(true);
    return 0;
}

bool cComm::ConfigComm() {
    const CommSetting& s = m_PortSetting;
    const int port = s.PortNo;

    int flow = (s.HwFlow == 1) ? kSioFlowHardware : 0;
    if (s.SwFlow == 1) flow |= kSioFlowSoftware;

    if (m_io.sio_ioctl(port, s.BaudCode, s.ParityCode | s.DataBitsCode | s.StopBitsCode) != 0) return false;
    if (m_io.sio_flowctrl(port, flow) != 0) return false;
    if (m_io.sio_DTR(port, s.DtrState) != 0) return false;
    // With hardware flow control the RTS line belongs to the flow control.
    if (s.HwFlow == 0 && m_io.sio_RTS(port, s.RtsState) != 0) return false;

    // Standing write timeout: three bit times, at least 100 ms.
    long t = roundHalfEven(1000.0 / CurrentRate());
    // At 9600 bit/s the bit time rounds to 0, is raised to 1, tripled to 3 and lifted to 100. The
    // floor decides from 30 bit/s up; 29 bit/s gives 34, then 102.
    if (t < 1) t = 1;
    t *= 3;
    if (t < 100) t = 100;
    m_io.sio_SetWriteTimeouts(port, static_cast<int>(t));
    return true;
}

void cComm::CloseComm() {
    m_io.sio_close(m_PortSetting.PortNo);
    m_PortSetting.PortOpen = false;
}

// The port's rate in bit/s, never 0: an unknown rate falls back to the rate of
// the baud code in use, then to the module's default rate.
int cComm::CurrentRate() {
    int rate = m_io.sio_getbaud(m_PortSetting.PortNo);
    if (rate <= 0) rate = Global::GetBaudRateOfCode(m_PortSetting.BaudCode);
    if (rate <= 0) rate = Module::kDefaultRate;
    return rate;
}

std::int32_t cComm::SendData(const ByteArray& arrData) {
    const int port = m_PortSetting.PortNo;
    int saved = 0;
    m_io.sio_GetWriteTimeouts(port, saved);

    // One bit a millisecond or faster, for twice the longest frame: 512 ms from 1000 bit/s up.
    m_io.sio_SetWriteTimeouts(port, Module::FrameWriteTimeoutMs(CurrentRate()));

    const int written = m_io.sio_write(port, arrData.data(), static_cast<int>(arrData.size()));

    m_io.sio_SetWriteTimeouts(port, saved);
    emit OnSend(arrData);
    return written;
}

void cComm::PollTick() {
    ReadNow();
    if (!m_isIdle) {
        // Unsigned difference: correct across the counter's wrap.
        const std::uint32_t elapsed = m_ticks.tickCount() - m_LastRecvTick;
        // Strictly more than the gap: exactly 100 ms of silence is not yet the end. Across the
        // wrap, a last read at 0xFFFFFFF0 and a count of 0x60 give 112, which ends the burst.
        if (elapsed > static_cast<std::uint32_t>(m_QuietGap)) {
            m_isIdle = true;
            emit OnComm();
        }
    }
}

void cComm::ReadNow() {
    int n = m_io.sio_read(m_PortSetting.PortNo, m_arrReadBuff.data(), kReadBuffSize);
    m_LastReadCount = n;
    // Nothing read, or an error, leaves the burst state alone, so silence can still end a burst in
    // progress.
    if (n > 0) {
        n = std::min(n, kReadBuffSize);
        // A full receive buffer drops what does not fit; the burst goes on.
        const int room = kRecvBuffSize - m_DataLen;
        // With 20000 bytes held and 1024 read, room is 480: 480 are kept and 544 counted as
        // dropped.
        const int take = std::min(n, room);
        if (take > 0) {
            std::memcpy(m_arrRecvBuff.data() + m_DataLen, m_arrReadBuff.data(), static_cast<std::size_t>(take));
            m_DataLen += take;
        }
        m_dropped += static_cast<std::uint64_t>(n - take);
        m_isIdle = false;
        m_LastRecvTick = m_ticks.tickCount();
    }
}

ByteArray cComm::GetData() {
    const int n = std::max(m_DataLen, 1);
    ByteArray out(m_arrRecvBuff.begin(), m_arrRecvBuff.begin() + n);
    // Only the count is reset; the old bytes stay until ReadNow overwrites them from the start.
    m_DataLen = 0;
    return out;
}
