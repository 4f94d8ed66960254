/*
 * Gathers a command's fields, lines, frames, notes and first failure in memory, in whatever order
 * the caller adds them. Nothing reaches a stream until render, which writes either the JSON
 * document or the text lines, then notes and the error to the error stream.
 */
#include "CtlResult.h"

#include "Ctl.h"
#include "FrameCodec.h"

#include <cerrno>
#include <cstring>

namespace ctl {

namespace {
const char kProgram[] = "tq38ctl";
}

Result::Result(const std::string& command) { m_fields["command"] = command; }

void Result::setException(int code) {
    m_exception["code"] = code;
    m_exception["meaning"] = ExceptionMeaning(code);
}

// After fail(130, ...) for an interrupt, a later fail(ExitModule, ...) changes nothing and returns
// 130.
int Result::fail(int code, const std::string& message) {
    if (m_exit == ExitOk) m_exit = code;
    if (m_error.empty()) m_error = message;
    return m_exit;
}

// Lines, frames, notes and a recorded exception stay; the next fail() counts as the first again.
void Result::clearFailure() {
    m_error.clear();
    m_exit = ExitOk;
}

Json Result::FrameJson(const Exchange& ex) {
    Json f = Json::object();
    f["tx"] = FrameCodec::GetHEXString(ex.request);
    f["rx"] = FrameCodec::GetHEXString(ex.reply);
    if (!ex.echo.empty()) f["echo"] = FrameCodec::GetHEXString(ex.echo);
    f["result"] = StatusName(ex.verdict.status);
    if (!ex.verdict.ok()) f["reason"] = ex.verdict.reason;
    f["ms"] = ex.doneMs - ex.sentMs;
    return f;
}

int Result::render(std::ostream& out, std::ostream& err, bool json) const {
    // Cleared so that an old error is not reported as the reason for a failed write below.
    errno = 0;
    if (json) {
        Json doc = m_fields;
        doc["ok"] = m_exit == ExitOk;
        doc["exit"] = m_exit;
        if (!m_frames.empty()) doc["frames"] = m_frames;
        if (!m_exception.empty()) doc["exception"] = m_exception;
        if (!m_error.empty()) doc["error"] = m_error;
        if (!m_notes.empty()) {
            Json notes = Json::array();
            for (const auto& n : m_notes) notes.append(n);
            doc["notes"] = notes;
        }
        out << doc.dump() << std::flush;
    } else {
        for (const auto& l : m_lines) out << l << '\n';
        out << std::flush;
    }
    // Tested after the flush, as a full disk may show only when buffered text is written out;
    // errno is read before writing to err can change it.
    const std::string lost = out ? std::string() : OutputError(errno);
    // A name from the command line (a path, a port) may hold control characters: shown escaped.
    for (const auto& n : m_notes) err << kProgram << ": note: " << Escaped(n) << '\n';
    if (!lost.empty()) {   // the result did not reach its reader: one line, the first failure with it
        err << kProgram << ": " << lost << (m_error.empty() ? "" : " (and: " + Escaped(m_error) + ")") << '\n'
            << std::flush;
        return ExitUsage;
    }
    if (!m_error.empty()) err << kProgram << ": " << Escaped(m_error) << '\n' << std::flush;
    return m_exit;
}

std::string OutputError(int error) {
    return std::string("cannot write the output: ") + (error ? std::strerror(error) : "write error");
}

}   // namespace ctl
