#pragma once
// SearchController: the window's front-end of the automatic search. Owns the
// detector while a search runs, says what it does in lines for the monitor,
// and reports the port and rate at which the module answered the probe. No
// widget.
#include "ByteArray.h"
#include "Timer.h"
#include "cAutoComm.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class cComm;

class SearchController : public QObject {
    Q_OBJECT
public:
    // pumpEvents: handed to each detector (lets pending events run).
    explicit SearchController(std::function<void()> pumpEvents, QObject* parent = nullptr);
    ~SearchController() override;

    // Starts a search on the port object, paced by the lent timer: any
    // earlier detector is released first.
    void start(cComm& comm, Timer& pacing);
    // Drops the current detector: it stops listening for good, its events no
    // longer reach this controller, and it is deleted once control is back in
    // the event loop (never inside one of its own events).
    void release();
    bool running() const { return !m_oAC.isNull(); }
    cAutoComm* detector() const { return m_oAC.data(); }

signals:
    // A line for the monitor.
    void logLine(const QString& line);
    // The module answered the probe at this port and rate.
    void found(int port, int rate);
    // The search is over (found or not); the detector is released.
    void finished();

private:
    void oAC_StartDetect(int CurCommPort, int CurBaudrate);
    void oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK);
    void oAC_RecvData(cAutoComm* ac, ByteArray& outData, bool& isContinue);
    void oAC_AllOK();

    std::function<void()> m_pump;
    ByteArray m_probe;
    QPointer<cAutoComm> m_oAC;
};
