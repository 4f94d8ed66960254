#pragma once
// ModuleCheckRunner: the module check (ctl::ModuleCheck, as tq38ctl test runs
// it) through the window's request queue. Each request goes as the
// operator's (the monitor shows every frame, as for the buttons), one at a
// time, driven by the queue's answers on the event loop: nothing here waits.
// cancel() stops the check at its next request; it then switches back every
// relay it switched. No widget.
#include "ModuleCheck.h"
#include "RequestQueue.h"
#include "Timer.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class ModuleCheckRunner : public QObject {
    Q_OBJECT
public:
    // The queue's mark on the check's requests.
    static constexpr int kTag = 0x3843;

    // Borrowed; both must outlive the runner.
    ModuleCheckRunner(RequestQueue& queue, const TickSource& ticks, QObject* parent = nullptr);
    ~ModuleCheckRunner() override;

    // Starts a check on the open port (station 0) with wiring (relay n - 1 ->
    // input, 0 none; see ctl::ModuleCheck). false, and nothing starts, when
    // the port is not open or a check runs.
    bool start(const std::vector<int>& wiring);
    // Stops at the next request, switching back what was switched.
    void cancel();
    bool running() const { return m_running; }
    RequestQueue& queue() const { return m_queue; }
    // The check under way or last run; null before the first.
    const ctl::ModuleCheck* check() const { return m_check.get(); }
    // Why the check ended before its plan did (the device went, the port
    // closed: nothing could be switched back); empty otherwise.
    const QString& stopReason() const { return m_stopReason; }

signals:
    // A step was added to check()->steps() (index: its position).
    void stepTaken(int index);
    // The check is done (check()->pass() its verdict).
    void finished();

private:
    void Ask();
    void OnSent(const RequestQueue::Request& r, const ByteArray& frame, int written);
    void OnReplied(const RequestQueue::Request& r, const ReplyView::Result& result, bool answered);
    void OnUnanswered(const RequestQueue::Request& r);
    void OnGone();
    void OnReset();
    bool Ours(const RequestQueue::Request& r) const;
    void Take(ctl::Exchange ex);
    void Finish();

    RequestQueue& m_queue;
    const TickSource& m_ticks;
    std::unique_ptr<ctl::ModuleCheck> m_check;
    bool m_running = false;
    bool m_asked = false;     // the check's request is with the queue
    ByteArray m_askedFrame;   // that request
    std::string m_cancel;     // why the check is to stop once the request under way is answered
    std::int64_t m_sentMs = 0;
    int m_writeError = 0;
    std::string m_time;   // when the request under way was asked for
    QString m_stopReason;
};
