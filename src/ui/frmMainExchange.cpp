// frmMain's exchange with the module: one request at a time.
#include "Global.h"
#include "Module.h"
#include "QuietLine.h"
#include "frmMain.h"

#include <algorithm>

using CommandSet::ReplyKind;

// Modbus RTU answers carry no transaction number: an answer that comes after
// the next request has gone out is taken for that request's answer. So a
// request goes out only when no answer is awaited and no reply is being
// collected, and after an exchange that ended without its answer only once
// the line has been quiet.

int frmMain::AnswerWaitMs() const {
    int rate = m_oComm ? Global::GetBaudRateOfCode(m_oComm->PortSetting().BaudCode) : 0;
    if (rate <= 0) rate = Module::kDefaultRate;
    // A request of eight bytes and an answer of at most eight, in whole ms.
    return static_cast<int>(Module::WireTimeNs(16, rate) / 1000000) + kAnswerAllowanceMs;
}

void frmMain::Request(ReplyKind kind, const std::string& text) {
    if (!m_oComm || !m_oComm->PortOpen()) {
        m_PendingKind = kind;
        SendCommand(text);   // says that the port is not open
        return;
    }
    m_queue.push_back({kind, text});
    SendNextRequest();
}

bool frmMain::Quieting() const { return m_suspect && !m_awaiting && !m_queue.empty(); }

void frmMain::EndExchange(bool answered) {
    m_awaiting = false;
    m_suspect = !answered;
    if (m_suspect) m_suspectSince = m_env.ticks->tickCount();
    m_quieting = false;
}

void frmMain::SendNextRequest() {
    if (m_awaiting || m_queue.empty() || !m_oComm) {
        UpdateLineTimer();
        return;
    }
    const std::uint32_t now = m_env.ticks->tickCount();
    // Bytes nobody asked for on the line (after a search they stay for the
    // next reply, as ever): the request waits until it has been quiet.
    if (!m_suspect && m_PendingKind != CommandSet::Detecting && (m_oComm->DataLen() > 0 || m_Timer1->isEnabled())) {
        m_suspect = true;
        m_suspectSince = now;
    }
    if (m_suspect) {
        if (!m_quieting) {
            m_quieting = true;
            m_quietSince = now;
        }
        const std::uint32_t wait = static_cast<std::uint32_t>(AnswerWaitMs());
        const std::uint32_t quietFor =
            m_oComm->DataLen() == 0 ? std::min(now - m_suspectSince, now - m_oComm->LastRecvTick()) : 0;
        if (!QuietLine::Reached(now - m_quietSince, quietFor, wait)) {
            UpdateLineTimer();
            return;
        }
        DropReceived();
        m_Timer1->setEnabled(false);
        m_suspect = false;
        m_quieting = false;
    }
    const QueuedRequest next = m_queue.front();
    m_queue.pop_front();
    m_PendingKind = next.kind;
    SendCommand(next.text);
    UpdateLineTimer();
}

void frmMain::LineTimer_Tick() {
    if (!m_oComm || !m_oComm->PortOpen()) {
        ResetLine();
        return;
    }
    if (m_awaiting) {
        const std::uint32_t elapsed = m_env.ticks->tickCount() - m_awaitSince;
        const std::uint32_t wait = static_cast<std::uint32_t>(AnswerWaitMs());
        const bool collecting = m_oComm->DataLen() > 0 || m_Timer1->isEnabled();
        // A reply being collected is waited for, but not for ever (a line that never falls quiet).
        if (elapsed < wait || (collecting && elapsed < wait * kQuietBound)) return;
        EndExchange(false);
    }
    SendNextRequest();
}

// What came while the line was to fall quiet: logged as received, not decoded.
void frmMain::DropReceived() {
    if (!m_oComm || m_oComm->DataLen() <= 0) return;
    LogReceived(m_oComm->GetData());
}

void frmMain::ResetLine() {
    m_queue.clear();
    m_awaiting = false;
    m_suspect = false;
    m_quieting = false;
    if (m_lineTimer) m_lineTimer->setEnabled(false);
}

void frmMain::UpdateLineTimer() { m_lineTimer->setEnabled(m_awaiting || !m_queue.empty()); }
