#pragma once
// cComm: the serial port object. Holds at most one port open, applies the
// fixed line settings (8N1, no flow control, DTR and RTS on) at the chosen
// rate, polls the port every 50 ms on a timer lent by its owner (a caller
// awaiting an answer may read sooner with ReadNow), and raises
// OnComm once received bytes have been followed by more than QuietGap (100) ms
// without new bytes. Everything runs on the GUI thread.
#include "ByteArray.h"
#include "PortLayer.h"
#include "Timer.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <vector>

struct CommSetting {
    bool PortOpen = false;
    std::int32_t PortNo = 1;
    std::int16_t BaudCode = 12;   // 9600 bit/s; -1 after an attempt with a rate not in the table
    std::int16_t ParityCode = kSioParityNone;
    std::int16_t DataBitsCode = kSioDataBits8;
    std::int16_t StopBitsCode = kSioStopBits1;
    std::int16_t HwFlow = 0;
    std::int16_t SwFlow = 0;
    std::int16_t DtrState = 1;
    std::int16_t RtsState = 1;
};

class cComm : public QObject {
    Q_OBJECT
public:
    // Polling period of the lent timer, and the silence after the last byte
    // that ends a burst (OnComm).
    static constexpr int kPollIntervalMs = 50;
    static constexpr int kQuietGapMs = 100;
    static constexpr int kReadBuffSize = 1024;
    static constexpr int kRecvBuffSize = 20480;

    // The port layer and the tick counter are borrowed and must outlive the object.
    cComm(PortLayer& io, const TickSource& ticks, QObject* parent = nullptr);
    ~cComm() override;

    // Lends the polling timer: disabled, 50 ms, bound from now on (replacing
    // any earlier binding). The first successful OpenComm starts it.
    void InitObject(Timer& oFrmTimer);
    // Probes ports 1..kSioMaxPort; outComPortList gets kSioMaxPort elements, the openable
    // ports first in ascending order, the rest 0. Returns how many were found.
    std::int32_t GetComPortList(std::vector<std::int32_t>& outComPortList);
    // 0 opened and polling; 1 refused to open or configure (closed again);
    // 2 already open; 3 rate not in the baud table.
    std::int32_t OpenComm(std::int32_t ComPort, std::int32_t Baudrate);
    void CloseComm();
    // Writes the whole frame in one call under a timeout fitted to the rate,
    // then raises OnSend (whatever the write's outcome). Does not test
    // PortOpen. Returns what the port layer's write returned: the count of
    // bytes written (the frame's length when it all went out) or a negative
    // SioError (SIO_HANGUP when the device has gone, SIO_TIMEOUT, ...).
    std::int32_t SendData(const ByteArray& arrData);
    // Copy of the collected bytes (at least one: with nothing collected, the
    // first byte of the buffer); DataLen goes back to 0.
    ByteArray GetData();
    std::int32_t DataLen() const { return m_DataLen; }
    // Reads what the port has received by now into the receive buffer, as the
    // polling tick does, but leaves ending the burst (OnComm) to the tick. For
    // a caller awaiting an answer that wants its bytes before the next tick.
    void ReadNow();
    // The bytes collected so far, left in place.
    ByteArray PeekData() const { return ByteArray(m_arrRecvBuff.begin(), m_arrRecvBuff.begin() + m_DataLen); }
    bool PortOpen() const { return m_PortSetting.PortOpen; }

    // Inspection.
    const CommSetting& PortSetting() const { return m_PortSetting; }
    std::int32_t LastReadCount() const { return m_LastReadCount; }
    bool IsIdle() const { return m_isIdle; }
    std::int32_t QuietGap() const { return m_QuietGap; }
    // The tick count when the last bytes were read (0 before any).
    std::uint32_t LastRecvTick() const { return m_LastRecvTick; }
    // Bytes that arrived while the receive buffer was full and were dropped.
    std::uint64_t DroppedBytes() const { return m_dropped; }
    PortLayer& portLayer() const { return m_io; }

signals:
    void OnComm();
    void OnSend(const ByteArray& SendBytes);

private:
    bool ConfigComm();
    void PollTick();
    int CurrentRate();

    PortLayer& m_io;
    const TickSource& m_ticks;

    std::vector<std::uint8_t> m_arrReadBuff;
    std::uint32_t m_LastRecvTick = 0;
    bool m_isIdle = true;
    std::int32_t m_QuietGap = kQuietGapMs;
    std::vector<std::uint8_t> m_arrRecvBuff;
    std::int32_t m_DataLen = 0;
    CommSetting m_PortSetting;
    std::int32_t m_LastReadCount = 0;
    QPointer<Timer> m_oTimer;   // lent by the owner; may go away before this object
    QMetaObject::Connection m_timerConn;
    std::uint64_t m_dropped = 0;
};
