#pragma once
// The simulator's command input: lines on standard input.
//
// A pipe or a file is read until its end. A terminal is read only while the
// simulator is in its foreground: started with & from a shell, it leaves what
// is typed there to the shell, neither taking those lines nor stopping on
// them (SIGTTIN), and takes commands once it is brought to the foreground.
// A shell's fg sends no signal to a job that is running, so while in the
// background the simulator looks again every kRecheckMs.
#include <cstdint>
#include <functional>
#include <string>

class SimIo;
class SimLog;

class SimStdin {
public:
    static constexpr int kRecheckMs = 250;

    // Ignores SIGTTIN, so a read from the terminal in the background fails
    // (EIO) instead of stopping the process. Reads fd (standard input) through io.
    SimStdin(SimIo& io, SimLog& log, int fd = 0);

    // The descriptor to wait on for input at `now` (ns, monotonic), or -1: at
    // its end, or a terminal the simulator is not in the foreground of.
    int pollFd(std::int64_t now);
    // After pollFd() gave -1 for a terminal: the longest wait before asking
    // again; -1 when there is nothing to ask again.
    int recheckMs() const { return m_away ? kRecheckMs : -1; }
    // After SIGCONT (a shell's fg or bg of a stopped job): ask again at once.
    void continued() { m_pausedUntil = 0; }

    enum class Read { Lines, Quit, End };
    // Reads what is waiting and hands each complete line, without its line
    // end, to onLine. Quit when onLine returned false; End when the input
    // ended or failed (it is not read again).
    Read read(const std::function<bool(const std::string&)>& onLine, std::int64_t now);

private:
    SimIo& m_io;
    SimLog& m_log;
    int m_fd;
    bool m_terminal = false;
    bool m_open = true;
    bool m_away = false;              // a terminal not read for now
    std::int64_t m_pausedUntil = 0;   // after a failed read from the terminal
    std::string m_buf;
};
