// 模块测试: the module check through the request queue.
#include "ModuleCheckRunner.h"

#include "TimeText.h"
#include "cComm.h"
#include "UiText.h"

ModuleCheckRunner::ModuleCheckRunner(RequestQueue& queue, const TickSource& ticks, QObject* parent)
    : QObject(parent), m_queue(queue), m_ticks(ticks) {
    connect(&m_queue, &RequestQueue::sent, this, &ModuleCheckRunner::OnSent);
    connect(&m_queue, &RequestQueue::replied, this, &ModuleCheckRunner::OnReplied);
    connect(&m_queue, &RequestQueue::unanswered, this, &ModuleCheckRunner::OnUnanswered);
    connect(&m_queue, &RequestQueue::deviceGone, this, &ModuleCheckRunner::OnGone);
    connect(&m_queue, &RequestQueue::wasReset, this, &ModuleCheckRunner::OnReset);
}

ModuleCheckRunner::~ModuleCheckRunner() = default;

// The finished check object stays readable through check() until the next start() replaces it
// here. Refusing while a check runs keeps that object alive under the request still in the queue.
bool ModuleCheckRunner::start(const std::vector<int>& wiring) {
    if (m_running || !m_queue.portOpen()) return false;
    m_check = std::make_unique<ctl::ModuleCheck>(ctl::Wiring::FromRelays(wiring), std::uint8_t{0});
    m_running = true;
    // A cancel left from the previous run would otherwise interrupt this one at its first answer,
    // in Take().
    m_cancel.clear();
    m_stopReason.clear();
    Ask();
    return true;
}

// The check takes an interruption between an answer and the next request;
// one asked for while a request is under way waits for its answer.
void ModuleCheckRunner::cancel() {
    if (!m_running) return;
    m_cancel = "cancelled";
    if (m_asked) return;
    // With no request under way, as when a stepTaken slot cancels, the interruption applies at
    // once. If the check still has requests to make, the Ask() that ends Take() sends them.
    m_check->interrupt(m_cancel);
    if (m_check->done()) Finish();
}

void ModuleCheckRunner::Ask() {
    if (m_check->done()) {
        Finish();
        return;
    }
    if (!m_queue.portOpen()) {
        m_stopReason = Tq38::tr("串口已关闭");
        Finish();
        return;
    }
    // Both marks are set before the queue gets the request, so a signal emitted from within
    // request() would already pass Ours().
    m_asked = true;
    m_askedFrame = m_check->nextRequest();
    // Provisional: OnSent() replaces it with the time of the write.
    m_sentMs = m_ticks.tickCount();
    m_writeError = 0;
    m_time = ctl::IsoTimeText();
    RequestQueue::Request r{CommandSet::LogOnly, m_check->nextRequest(), RequestQueue::Origin::Operator, kTag};
    r.prompt = true;
    m_queue.request(r);
}

// The queue reports other requests through the same signals, so tag, origin and frame must all
// match. Once m_asked is false, a repeated or late report is ignored.
bool ModuleCheckRunner::Ours(const RequestQueue::Request& r) const {
    return m_running && m_asked && r.tag == kTag && r.origin == RequestQueue::Origin::Operator &&
           r.frame == m_askedFrame;
}

void ModuleCheckRunner::OnSent(const RequestQueue::Request& r, const ByteArray& frame, int written) {
    if (!Ours(r)) return;
    m_sentMs = m_ticks.tickCount();
    // A negative result is kept as the error and a short write becomes -1: for an 8-byte frame, 5
    // gives -1 and 8 gives 0.
    m_writeError = written < 0 ? written : (written < static_cast<int>(frame.size()) ? -1 : 0);
}

void ModuleCheckRunner::OnReplied(const RequestQueue::Request& r, const ReplyView::Result& result, bool answered) {
    (void)answered;
    if (!Ours(r)) return;
    ctl::Exchange ex;
    ex.request = r.frame;
    ex.reply = result.answer();
    ex.echo = ByteArray(result.frame.begin(), result.frame.begin() + static_cast<std::ptrdiff_t>(result.echoLength));
    ex.verdict = result.verdict;
    Take(std::move(ex));
}

void ModuleCheckRunner::OnUnanswered(const RequestQueue::Request& r) {
    if (!Ours(r)) return;
    ctl::Exchange ex;
    ex.request = r.frame;
    // Silence is judged as an empty reply, so it reaches the check with a verdict like an answer
    // does.
    ex.verdict = ReplyRules::CheckReply(r.frame, {});
    Take(std::move(ex));
}

// The queue drops what it holds and sends nothing more: the check ends here.
void ModuleCheckRunner::OnGone() {
    if (!m_running) return;
    m_stopReason = Tq38::tr("设备已断开");
    m_asked = false;
    m_check->interrupt("device gone");
    Finish();
}

// The port was closed (or opened again): what was asked is forgotten.
void ModuleCheckRunner::OnReset() {
    if (!m_running) return;
    m_stopReason = Tq38::tr("串口已关闭");
    m_asked = false;
    m_check->interrupt("port closed");
    Finish();
}

void ModuleCheckRunner::Take(ctl::Exchange ex) {
    m_asked = false;
    ex.sentMs = m_sentMs;
    ex.doneMs = m_ticks.tickCount();
    ex.timeoutMs = m_queue.AnswerWaitMs();
    ex.writeError = m_writeError;
    // One answer, or the interruption after it, can add several steps: with 4 before and 6 after,
    // stepTaken goes out for 4 and 5.
    const std::size_t before = m_check->steps().size();
    m_check->answer(ex, m_time);
    // Comes after answer(), so the exchange just completed is recorded before the check is
    // stopped.
    if (!m_cancel.empty()) m_check->interrupt(m_cancel);
    for (std::size_t i = before; i < m_check->steps().size(); ++i) emit stepTaken(static_cast<int>(i));
    Ask();
}

void ModuleCheckRunner::Finish() {
    // Keeps finished() to one emission when cancel() has ended the run from a stepTaken slot and
    // Take() then goes on to Ask().
    if (!m_running) return;
    m_running = false;
    m_asked = false;
    emit finished();
}
