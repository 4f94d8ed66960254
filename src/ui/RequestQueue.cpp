// The window's exchange with the module: one request at a time.
#include "RequestQueue.h"

#include "Global.h"
#include "Module.h"
#include "QuietLine.h"
#include "ReplyRules.h"
#include "cComm.h"

#include <algorithm>

using CommandSet::ReplyKind;

namespace {

// The port's rate in bit/s; the module's default while none is known.
int lineRate(const cComm* comm) {
    const int rate = comm ? Global::GetBaudRateOfCode(comm->PortSetting().BaudCode) : 0;
    return rate > 0 ? rate : Module::kDefaultRate;
}

}   // namespace

RequestQueue::RequestQueue(const TickSource& ticks, TimerFactory& timers, QObject* parent)
    : QObject(parent), m_ticks(ticks) {
    // The reply timer's tick is bound here, first, so that during a search it
    // reaches the queue before the detector.
    m_Timer1 = timers.createTimer();
    m_Timer1->setEnabled(false);
    m_Timer1->setInterval(kReplyTimerMs);
    connect(m_Timer1.get(), &Timer::tick, this, &RequestQueue::Timer1_Tick);
    m_lineTimer = timers.createTimer();
    m_lineTimer->setEnabled(false);
    m_lineTimer->setInterval(cComm::kPollIntervalMs);
    connect(m_lineTimer.get(), &Timer::tick, this, &RequestQueue::LineTimer_Tick);
    m_receiveTimer = timers.createTimer();
    m_receiveTimer->setEnabled(false);
    connect(m_receiveTimer.get(), &Timer::tick, this, &RequestQueue::ReceiveTick);
}

RequestQueue::~RequestQueue() = default;

void RequestQueue::setComm(cComm* comm) {
    if (m_comm) disconnect(m_comm, nullptr, this, nullptr);
    m_comm = comm;
    if (comm) connect(comm, &cComm::OnComm, this, &RequestQueue::OnComm);
}

void RequestQueue::watchPolling(Timer& pollTimer) {
    connect(&pollTimer, &Timer::tick, this, &RequestQueue::PollReceived);
}

void RequestQueue::enter(LineState state) {
    m_state = state;
    m_since = m_ticks.tickCount();
}

// A read that the port layer answered with the device's hang-up: the line is Gone.
bool RequestQueue::CheckGone(int result) {
    if (m_state == LineState::Gone) return true;
    if (result != SIO_HANGUP && result != SIO_NODEVICE && result != SIO_BADPORT) return false;
    m_queue.clear();
    m_Timer1->setEnabled(false);
    m_receiveTimer->setEnabled(false);
    enter(LineState::Gone);
    UpdateLineTimer();
    emit deviceGone(result);
    return true;
}

// What the exchange showed of the adapter's echo (bytes that fail the CRC
// test show nothing).
void RequestQueue::LearnEcho(const ReplyView::Result& r) {
    if (r.outcome == ReplyView::Outcome::Dropped) return;
    m_portEcho =
        ReplyRules::LearnEcho(m_portEcho, m_LastSent, r.frame, r.echoLength, r.outcome == ReplyView::Outcome::Decoded);
}

ReplyRules::EchoMode RequestQueue::echoMode() const {
    return m_portEcho == ReplyRules::PortEcho::None ? ReplyRules::EchoMode::None : ReplyRules::EchoMode::IfPresent;
}

void RequestQueue::PollReceived() {
    if (!portOpen() || m_current.kind == CommandSet::Detecting || CheckGone(m_comm->LastReadCount())) return;
    if (m_state != LineState::Awaiting) return;
    if (m_current.origin != Origin::Poll && !m_current.prompt && !m_prompt) return;
    if (m_comm->DataLen() <= 0) return;
    const ByteArray bytes = m_comm->PeekData();
    if (m_framing == ReplyRules::Framing::Rtu ? !ReplyRules::ExchangeComplete(m_LastSent, bytes, echoMode())
                                              : !ReplyRules::ReplyComplete(m_LastSent, bytes, m_framing))
        return;
    // A write's one copy of itself on a port that may echo: the module's
    // answer may still come behind it.
    if (ReplyRules::AwaitAnswerBehindCopy(m_portEcho, m_LastSent, bytes)) return;
    m_Timer1->setEnabled(false);
    m_takenEarly = true;
    takeReply();
}

bool RequestQueue::portOpen() const { return m_comm && m_comm->PortOpen(); }

std::size_t RequestQueue::queued(Origin origin) const {
    std::size_t n = 0;
    for (const Request& r : m_queue) n += r.origin == origin;
    return n;
}

int RequestQueue::AnswerWaitMs() const {
    const int rate = lineRate(m_comm);
    // A request of eight bytes and an answer of at most eight, in whole ms.
    return static_cast<int>(Module::WireTimeNs(16, rate) / 1000000) + kAnswerAllowanceMs;
}

void RequestQueue::request(const Request& r) {
    if (m_state == LineState::Gone) {
        // The operator's press is tried, so that its line says why it failed; polls wait for the port to open again.
        if (r.origin == Origin::Operator && portOpen()) sendNow(r);
        return;
    }
    if (r.origin == Origin::Operator) {
        // The operator comes first: ahead of every poll still waiting.
        auto at = m_queue.begin();
        while (at != m_queue.end() && at->origin == Origin::Operator) ++at;
        m_queue.insert(at, r);
    } else {
        m_queue.push_back(r);
    }
    SendNextRequest();
}

int RequestQueue::sendNow(const Request& r) {
    m_current = r;
    if (!portOpen()) return SIO_NOTOPEN;
    m_LastSent = r.frame;   // an echoing adapter hands it back ahead of the reply
    const int written = m_comm->SendData(r.frame);
    ++m_sends;
    ++m_counts.sent;
    // An answer is awaited for whatever went out, even part of the frame.
    if (written > 0) enter(LineState::Awaiting);
    ArmReceive();
    UpdateLineTimer();
    emit sent(r, r.frame, written);
    // A failed write's line says why; a device gone shows on the next read.
    if (written <= 0) {
        EndExchange(false);   // nothing went out: no answer comes
        ++m_counts.noAnswer;
        emit unanswered(r);
    }
    emit countsChanged();
    return written;
}

// The first prompt read once the answer can be whole, counted from the write.
void RequestQueue::ArmReceive() {
    if (m_state != LineState::Awaiting) {
        m_receiveTimer->setEnabled(false);
        return;
    }
    const std::size_t answer = std::max<std::size_t>(ReplyRules::ExpectedReplyLength(m_LastSent), 1);
    const int first = std::max(1, Module::WireTimeMs(answer, lineRate(m_comm)));
    m_receiveUntil = static_cast<std::uint32_t>(first + cComm::kPollIntervalMs);
    m_receiveTimer->rearm(first);
}

void RequestQueue::ReceiveTick() {
    if (m_state != LineState::Awaiting || !portOpen() || m_current.kind == CommandSet::Detecting) {
        m_receiveTimer->setEnabled(false);
        return;
    }
    const std::uint64_t sends = m_sends;
    m_comm->ReadNow();
    PollReceived();
    if (m_sends != sends) return;   // the answer was taken and the next request armed its own reads
    if (m_state != LineState::Awaiting || m_ticks.tickCount() - m_since >= m_receiveUntil)
        m_receiveTimer->setEnabled(false);
    else if (m_receiveTimer->interval() != kReceiveTickMs)
        m_receiveTimer->setInterval(kReceiveTickMs);
}

void RequestQueue::OnComm() {
    if (m_current.kind == CommandSet::Detecting || m_state == LineState::Gone) return;
    if (m_takenEarly) {   // the end of a burst whose answer was taken already
        m_takenEarly = false;
        if (m_comm->DataLen() == 0) return;
    }
    if (Quieting()) {
        DropReceived();
        return;
    }
    m_Timer1->restart();
}

void RequestQueue::Timer1_Tick() {
    m_Timer1->setEnabled(false);
    if (m_current.kind != CommandSet::Detecting) takeReply();
}

void RequestQueue::takeReply() {
    if (m_current.kind == CommandSet::Detecting || !m_comm || m_state == LineState::Gone) return;
    if (Quieting()) {
        DropReceived();
        return;
    }
    const bool anyBytes = m_comm->DataLen() > 0;
    m_LastReply = m_comm->GetData();
    const ReplyView::Result r = ReplyView::Decode(m_current.kind, m_LastReply, m_LastSent, echoMode(), m_framing);
    bool answered = false;
    using ReplyView::Outcome;
    if (m_state == LineState::Awaiting) {
        // Only the module's own answer ends the exchange in step: after bytes
        // that fail the CRC test or only the adapter's echo, its answer may
        // still be on its way.
        answered = r.outcome != Outcome::Dropped && r.outcome != Outcome::EchoOnly;
        if (answered) {
            ++m_counts.answered;
            m_counts.lastRoundTripMs = static_cast<int>(m_ticks.tickCount() - m_since);
            if (r.outcome == Outcome::Exception) ++m_counts.exception;
        } else if (r.outcome == Outcome::Dropped && anyBytes) {
            ++m_counts.badCrc;
        }
        LearnEcho(r);
        EndExchange(answered);
    } else if (anyBytes && r.outcome != Outcome::EchoOnly) {
        ++m_counts.late;   // its exchange had ended without it
    }
    emit countsChanged();
    const Request req = m_current;
    emit replied(req, r, answered);
    SendNextRequest();
}

bool RequestQueue::Quieting() const { return m_state == LineState::Quieting; }

void RequestQueue::EndExchange(bool answered) {
    m_receiveTimer->setEnabled(false);
    if (m_state == LineState::Gone) return;
    if (answered) {
        enter(LineState::Idle);
    } else {
        enter(LineState::Suspect);
        m_suspectSince = m_since;
    }
}

void RequestQueue::SendNextRequest() {
    if (m_state == LineState::Awaiting || m_state == LineState::Gone || m_queue.empty() || !m_comm) {
        UpdateLineTimer();
        return;
    }
    const std::uint32_t now = m_ticks.tickCount();
    // Bytes nobody asked for on the line (after a search they stay for the
    // next reply, as ever): the request waits until it has been quiet.
    if (m_state == LineState::Idle && m_current.kind != CommandSet::Detecting &&
        (m_comm->DataLen() > 0 || m_Timer1->isEnabled())) {
        enter(LineState::Suspect);
        m_suspectSince = now;
    }
    if (m_state == LineState::Suspect) enter(LineState::Quieting);
    if (m_state == LineState::Quieting) {
        const std::uint32_t wait = static_cast<std::uint32_t>(AnswerWaitMs());
        const std::uint32_t quietFor =
            m_comm->DataLen() == 0 ? std::min(now - m_suspectSince, now - m_comm->LastRecvTick()) : 0;
        if (!QuietLine::Reached(now - m_since, quietFor, wait)) {
            UpdateLineTimer();
            return;
        }
        DropReceived();
        m_Timer1->setEnabled(false);
        enter(LineState::Idle);
    }
    const Request next = m_queue.front();
    m_queue.pop_front();
    sendNow(next);
    UpdateLineTimer();
}

void RequestQueue::LineTimer_Tick() {
    if (!portOpen()) {
        reset();
        return;
    }
    if (m_state == LineState::Gone) return;
    if (m_state == LineState::Awaiting) {
        const std::uint32_t elapsed = m_ticks.tickCount() - m_since;
        const std::uint32_t wait = static_cast<std::uint32_t>(AnswerWaitMs());
        const bool collecting = m_comm->DataLen() > 0 || m_Timer1->isEnabled();
        // A reply being collected is waited for, but not for ever (a line that never falls quiet).
        if (elapsed < wait || (collecting && elapsed < wait * kQuietBound)) return;
        EndExchange(false);
        ++m_counts.noAnswer;
        emit countsChanged();
        emit unanswered(m_current);
    }
    SendNextRequest();
}

// What came while the line was to fall quiet: handed on as received, not decoded.
void RequestQueue::DropReceived() {
    if (!m_comm || m_comm->DataLen() <= 0) return;
    ++m_counts.late;
    emit countsChanged();
    emit received(m_comm->GetData());
}

void RequestQueue::resetCounts() {
    m_counts = Counts();
    emit countsChanged();
}

void RequestQueue::dropQueued(Origin origin) {
    for (auto it = m_queue.begin(); it != m_queue.end();) it = it->origin == origin ? m_queue.erase(it) : it + 1;
    if (m_queue.empty() && m_state == LineState::Quieting) enter(LineState::Suspect);   // nobody waits any more
    UpdateLineTimer();
}

void RequestQueue::reset() {
    m_queue.clear();
    m_takenEarly = false;
    m_portEcho = ReplyRules::PortEcho::Unknown;
    enter(LineState::Idle);
    if (m_lineTimer) m_lineTimer->setEnabled(false);
    if (m_receiveTimer) m_receiveTimer->setEnabled(false);
    emit wasReset();
}

void RequestQueue::UpdateLineTimer() {
    const bool pending = m_state == LineState::Awaiting || (m_state != LineState::Gone && !m_queue.empty());
    m_lineTimer->setEnabled(pending);
}
