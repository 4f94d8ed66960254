#pragma once
// The outcome of one tq38ctl command: its fields, its text lines, the frames
// exchanged, the first failure. Rendered once at the end, as text lines or as
// one JSON document, with the failure as one line on the error stream.
#include "CtlLink.h"
#include "Json.h"

#include <ostream>
#include <string>
#include <vector>

namespace ctl {

enum ExitCode { ExitOk = 0, ExitModule = 1, ExitUsage = 2 };

// "cannot write the output: REASON" for the errno of a failed write (0: unknown).
std::string OutputError(int error);

class Result {
public:
    explicit Result(const std::string& command);

    // A field of the JSON document.
    Json& operator[](const std::string& key) { return m_fields[key]; }
    const Json& fields() const { return m_fields; }
    // A line of the text output.
    void say(const std::string& line) { m_lines.push_back(line); }
    // Records an exchange in the frames list.
    void addFrame(const Exchange& ex) { m_frames.append(FrameJson(ex)); }
    void setException(int code);
    // A note for the user: on the error stream ("tq38ctl: note: ..."), in JSON under "notes".
    void note(const std::string& text) { m_notes.push_back(text); }

    // Records a failure; the first one sets the exit code and the message. Returns the exit code.
    int fail(int code, const std::string& message);
    // Forgets the failure recorded so far.
    void clearFailure();
    int exitCode() const { return m_exit; }
    const std::string& error() const { return m_error; }
    const std::vector<std::string>& lines() const { return m_lines; }

    // Writes the result and returns the exit code: ExitUsage, with one line
    // on err, when out cannot take it (a full disk, a closed pipe).
    int render(std::ostream& out, std::ostream& err, bool json) const;

    // One exchange as JSON: tx, rx, echo (the adapter's, when removed), result, reason (when not ok), ms.
    static Json FrameJson(const Exchange& ex);

private:
    Json m_fields = Json::object();
    Json m_frames = Json::array();
    Json m_exception = Json::object();
    std::vector<std::string> m_lines;
    std::vector<std::string> m_notes;
    int m_exit = ExitOk;
    std::string m_error;
};

}   // namespace ctl
