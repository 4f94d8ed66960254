#pragma once
// The simulator's log on stderr, one object that the program makes and hands
// to the parts that log.
//
// While the event loop runs, log lines wait in a bounded queue and the loop
// writes them when the log's descriptor takes them without waiting: a
// terminal that is slow, stopped (Ctrl+S) or busy drawing what was typed
// never holds back the bytes due on the line. Lines beyond kMaxQueued bytes
// are dropped, and a line says how many once the log takes text again.
// Outside the loop (before it starts, after it ends) lines are written at once.
// Each line starts with the time of day (simStamp()).
#include <cstddef>
#include <functional>
#include <string>

class SimIo;

class SimLog {
public:
    static constexpr std::size_t kMaxQueued = 65536;
    using Sink = std::function<void(const std::string& text, bool always)>;

    // With quiet set, only lines logged `always` are written.
    explicit SimLog(bool quiet = false) : m_quiet(quiet) {}
    void setQuiet(bool quiet) { m_quiet = quiet; }
    void log(const std::string& text, bool always = false);
    // A sink for a part that logs (the line, the gateway): its lines with prefix before them.
    Sink sink(std::string prefix = std::string());

    // The log goes to fd through io, queued (the loop runs; fd should not
    // block) or written at once (the default: stderr through the system).
    // Text still queued is dropped.
    void setOutput(SimIo* io, int fd, bool queued);
    // Log text is waiting to be written.
    bool pending() const { return !m_out.empty() || m_lost > 0; }
    // After a poll found the log's descriptor writable: one write of at most
    // 512 bytes of what waits (what a pipe or a socket that polls writable
    // takes without waiting, should the descriptor block).
    void flush();

private:
    SimIo& io();
    void writeNow(const std::string& line);

    bool m_quiet;
    SimIo* m_io = nullptr;   // null: the system's
    int m_fd = 2;
    bool m_queued = false;
    std::string m_out;          // waiting to be written
    unsigned long m_lost = 0;   // lines dropped since the log last took text
};
