/*
 * Stamps each line, then writes it at once or appends it to a string that flush() drains, as
 * setOutput() chose. In queued mode nothing leaves until flush() is called.
 */
#include "SimLog.h"

#include "SimClock.h"
#include "SimIo.h"

#include <algorithm>
#include <cerrno>

namespace {
constexpr std::size_t kChunk = 512;
}   // namespace

SimIo& SimLog::io() { return m_io ? *m_io : simSystemIo(); }

void SimLog::writeNow(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = io().write(m_fd, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
}

void SimLog::setOutput(SimIo* io, int fd, bool queued) {
    m_io = io;
    m_fd = fd;
    m_queued = queued;
    m_out.clear();
    m_lost = 0;
}

void SimLog::log(const std::string& text, bool always) {
    if (m_quiet && !always) return;
    const std::string line = simStamp() + " " + text + "\n";
    if (!m_queued) {
        writeNow(line);
        return;
    }
    // A line is kept whole or dropped whole: with 65500 bytes waiting, a 40-byte line is lost, yet
    // a later 30-byte one still fits.
    if (m_out.size() + line.size() > kMaxQueued) {
        ++m_lost;
        return;
    }
    m_out += line;
}

SimLog::Sink SimLog::sink(std::string prefix) {
    return [this, prefix = std::move(prefix)](const std::string& text, bool always) { log(prefix + text, always); };
}

void SimLog::flush() {
    // Waiting for an empty queue puts the notice after the lines that were kept.
    if (m_out.empty() && m_lost > 0) {
        m_out = simStamp() + " log: " + std::to_string(m_lost) + " lines lost, standard error did not take them\n";
        m_lost = 0;
    }
    // One write: on a descriptor that blocks, a second one might wait.
    ssize_t w;
    do w = io().write(m_fd, m_out.data(), std::min(kChunk, m_out.size()));
    while (w < 0 && errno == EINTR);
    // Unwritten text stays for the next call: 1300 bytes may go as 512, 512 and 276.
    if (w > 0) m_out.erase(0, static_cast<std::size_t>(w));
}
