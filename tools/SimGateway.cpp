/*
 * Turns client bytes into queued requests in receive() and works them off in take(), with one at a
 * time on the line. start() converts the front request to RTU and sets its times, take() hands it
 * to the line when due and gathers the answer, and finish() frames the reply and frees the
 * gateway. While m_busy is set, m_request tells the phase: filled means still on the wire, empty
 * means waiting for the answer.
 */
#include "SimGateway.h"

#include <algorithm>

#include "CommandSet.h"
#include "FrameCodec.h"
#include "ReplyRules.h"

namespace {

constexpr std::uint8_t kPathUnavailable = ReplyRules::GatewayPathUnavailable;
constexpr std::uint8_t kTargetFailed = ReplyRules::GatewayTargetFailed;

}   // namespace

// The line is held by reference, so it must outlive the gateway.
SimGateway::SimGateway(SimLine& line, int lineRate, int responseTimeoutMs, Log log)
    : m_line(line), m_rate(lineRate), m_timeoutNs(static_cast<std::int64_t>(responseTimeoutMs) * 1000000),
      m_log(std::move(log)) {}

// m_current, m_sent and the two times may stay stale: they are read only while m_busy is set, and
// start() rewrites them first.
void SimGateway::reset() {
    m_garbageLogged = m_floodLogged = false;
    m_in.clear();
    m_queue.clear();
    m_busy = false;
    m_request.clear();
    m_answer.clear();
}

void SimGateway::receive(const std::uint8_t* data, std::size_t n, std::int64_t now) {
    m_in.feed(data, n);
    for (;;) {
        Mbap::Frame f;
        ByteArray bytes;
        const Mbap::Take t = m_in.next(f, bytes);
        if (t == Mbap::Take::NeedMore) break;
        if (t == Mbap::Take::BadLength) {
            if (!m_garbageLogged) {
                const std::size_t shown = std::min<std::size_t>(bytes.size(), 16);
                log("DROP " + FrameCodec::GetHEXString(ByteArray(bytes.begin(), bytes.begin() + shown)) +
                    (bytes.size() > shown ? " ..." : "") + ": length out of range, framing lost");
            }
            m_garbageLogged = true;
            break;
        }
        if (f.protocol != 0) {   // not Modbus: garbage too, one line until the next Modbus frame
            if (!m_garbageLogged)
                log("DROP " + FrameCodec::GetHEXString(bytes) + ": protocol id " + std::to_string(f.protocol) +
                    ", not Modbus (more of them dropped without a line)");
            m_garbageLogged = true;
            continue;
        }
        m_garbageLogged = false;
        // The request in progress has left the queue and is not counted. Frames of one call queue
        // up before start() runs, so an idle gateway given 40 at once keeps 32.
        if (m_queue.size() >= kMaxQueued) {
            if (!m_floodLogged)
                log("DROP requests: " + std::to_string(kMaxQueued) + " wait already (the client sends without reading)",
                    true);
            m_floodLogged = true;
            continue;
        }
        log("MBAP RX " + FrameCodec::GetHEXString(bytes));
        m_queue.push_back(std::move(f));
    }
    if (!m_busy) start(now);
}

void SimGateway::start(std::int64_t now) {
    while (!m_busy && !m_queue.empty()) {
        m_current = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        m_answer.clear();
        m_request = Mbap::ToRtu(m_current.unit, m_current.pdu);
        // A second copy, because m_request is emptied on handover while the reply length is still
        // worked out from the request.
        m_sent = m_request;
        m_requestDue = now + SimLine::wireNs(m_request.size(), m_rate);
        // The timeout counts from the end of sending: with 8 ms on the wire and 100 ms allowed, it
        // expires 108 ms after the start.
        m_deadline = m_requestDue + m_timeoutNs;
    }
}

void SimGateway::finish(const ByteArray& pdu, ByteArray& out) {
    const ByteArray frame = Mbap::Encode(m_current.transaction, m_current.unit, pdu);
    log("MBAP TX " + FrameCodec::GetHEXString(frame));
    out.insert(out.end(), frame.begin(), frame.end());
    m_busy = false;
    m_request.clear();
    m_answer.clear();
}

ByteArray SimGateway::take(std::int64_t now) {
    if (m_queue.empty()) m_floodLogged = false;   // the burst is over
    ByteArray out;
    // Goes round again when a request is done and another waits, so three queued requests for unit
    // 250 are all answered in one call.
    for (;;) {
        if (m_busy && m_current.unit > CommandSet::kMaxStation) {
            finish(
                {static_cast<std::uint8_t>(m_current.pdu.empty() ? 0x80 : m_current.pdu[0] | 0x80), kPathUnavailable},
                out);
        } else if (m_busy && !m_request.empty() && now >= m_requestDue) {
            // Passes the due time, not now, so a late call to take() does not delay the request on
            // the line.
            m_line.receive(m_request.data(), m_request.size(), m_requestDue, m_rate);
            m_request.clear();
        }
        // Read on each pass, even with no request waiting, so that stale bytes are not taken for
        // the next answer.
        const ByteArray heard = m_line.take(now);
        if (!m_busy || !m_request.empty()) {
            if (!heard.empty()) log("DROP " + FrameCodec::GetHEXString(heard) + ": no request waits for it");
        } else {
            m_answer.insert(m_answer.end(), heard.begin(), heard.end());
            // Whole by the reply rules: the length the request calls for, or an exception.
            const std::size_t want = ReplyRules::CompleteReplyLength(m_sent, m_answer);
            std::uint8_t unit = 0;
            ByteArray pdu;
            // Tested before the deadline, so an answer found complete in a late call still counts.
            // Bytes beyond want are cut off.
            if (want != 0 && m_answer.size() >= want) {
                const ByteArray answer(m_answer.begin(), m_answer.begin() + static_cast<std::ptrdiff_t>(want));
                if (Mbap::FromRtu(answer, unit, pdu) && unit == m_current.unit) finish(pdu, out);
                else {
                    log("DROP " + FrameCodec::GetHEXString(m_answer) + ": broken answer");
                    finish({static_cast<std::uint8_t>(m_current.pdu[0] | 0x80), kTargetFailed}, out);
                }
            } else if (now >= m_deadline) {
                log("no answer from unit " + std::to_string(m_current.unit) + " within the response timeout");
                finish({static_cast<std::uint8_t>(m_current.pdu[0] | 0x80), kTargetFailed}, out);
            }
        }
        if (m_busy || m_queue.empty()) break;
        start(now);
    }
    return out;
}

std::int64_t SimGateway::nextDeadline() const {
    std::int64_t d = m_line.nextDeadline();
    const auto sooner = [&d](std::int64_t t) {
        // A negative d means no deadline yet, so the first time offered replaces it.
        if (d < 0 || t < d) d = t;
    };
    if (m_busy) sooner(m_request.empty() ? m_deadline : m_requestDue);
    return d;
}
