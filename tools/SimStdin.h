#pragma once
// The simulator's command input: lines on standard input.
//
// A pipe or a file is read until its end. A terminal is read only while the
// simulator is in its foreground: started with & from a shell, it leaves what
// is typed there to the shell, neither taking those lines nor stopping on
// them (SIGTTIN), and takes commands once it is brought to the foreground.
#include <functional>
#include <string>

class SimStdin {
public:
    // Ignores SIGTTIN, so a read from the terminal in the background fails
    // (EIO) instead of stopping the process.
    SimStdin();

    // The descriptor to wait on for input now, or -1: at its end, or a
    // terminal the simulator is not in the foreground of.
    int pollFd() const;
    // After SIGCONT: the simulator may be in the foreground now.
    void continued() { m_paused = false; }

    enum class Read { Lines, Quit, End };
    // Reads what is waiting and hands each complete line, without its line
    // end, to onLine. Quit when onLine returned false; End when the input
    // ended or failed (it is not read again).
    Read read(const std::function<bool(const std::string&)>& onLine);

private:
    bool m_terminal = false;
    bool m_open = true;
    bool m_paused = false;   // a terminal read failed: wait for the next SIGCONT
    std::string m_buf;
};
