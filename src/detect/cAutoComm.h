#pragma once
// cAutoComm: finds the serial port and baud rate at which a device answers.
// Walks the search plan (ports 1..16 and, on each, its rates); for each pair it
// closes the port object, opens it at the rate, writes the probe and waits.
// All work runs inside ticks of the borrowed pacing timer and the port
// object's OnComm, on the GUI thread.
//
// Release contract: a listener may release the detector (release(), then drop
// it with deleteLater()) while one of its events is being delivered. The
// detector does nothing after raising AllOK, and once released it receives
// no tick or announcement.
#include "ByteArray.h"
#include "SearchPlan.h"
#include "cComm.h"
#include "Timer.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <vector>

class cAutoComm : public QObject {
    Q_OBJECT
public:
    enum DetectState : std::int32_t { Idle = 0, ProbeNext = 1, AwaitReply = 2, ReplyArrived = 3 };

    // pumpEvents: lets pending window events and timer ticks run; defaults to
    // QCoreApplication::processEvents.
    explicit cAutoComm(std::function<void()> pumpEvents = {}, QObject* parent = nullptr);
    ~cAutoComm() override;

    void InitComm(cComm& oFrmComm, Timer& oFrmTimer, const ByteArray& arrSendBuff);
    void StartAutoDetect();
    std::int32_t ComPort() const { return m_at.port; }
    // The rate being probed; 0 while BaudIndex is -1.
    std::int32_t Baudrate() const;

    // The frame codec's operations, offered to listeners.
    HexText GetHEXString(const ByteArray& bData) const;
    void GetCRC(const ByteArray& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH) const;
    bool CheckCRC(const ByteArray& Data, std::int16_t Nums) const;
    ByteArray GetByteArrForHexString(const std::string& inHexString, const std::string& Delimiter) const;

    // Stops listening to the port object and the timer, for good.
    void release();

    // Inspection.
    DetectState State() const { return m_state; }
    std::int32_t BaudIndex() const { return m_at.rateIndex; }
    const std::vector<std::int32_t>& BaudList() const { return SearchPlan::Rates(); }
    // Await time in ms for a probe of probeBytes at rate: the plan's, plus the
    // allowance for the port object's quiet gap and polling.
    static int AwaitTime(int probeBytes, int rate);

signals:
    void RecvData(ByteArray& outData, bool& isContinue);
    void StartDetect(int CurCommPort, int CurBaudrate);
    void EndDetect(int CurCommPort, int CurBaudrate, bool isOK);
    void AllOK();

private:
    void oComm_OnComm();
    void oComm_OnSend(const ByteArray& SendBytes);
    void oTimer_Tick();
    void ProbeNextStep();
    void DiscardStale();
    void Unbind();

    DetectState m_state = Idle;
    SearchPlan m_plan;
    SearchPlan::Cursor m_at;
    ByteArray m_arrProbe;
    ByteArray m_arrReply;
    bool m_ContinueScan = false;
    QPointer<cComm> m_oComm;
    QPointer<Timer> m_oTimer;
    std::vector<QMetaObject::Connection> m_conns;
    std::function<void()> m_pump;
    bool m_released = false;
};
