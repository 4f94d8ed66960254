#pragma once
// The simulator's pseudo-terminal with its optional symbolic link (POSIX
// only). Failures are told on stderr, prefixed "tq38sim: ".
#include <string>

// A pseudo-terminal set raw at the module's rate. The slave is held open
// for the whole run, so the master never sees a hang-up when a client closes.
class SimPty {
public:
    SimPty() = default;
    ~SimPty() { close(); }
    SimPty(const SimPty&) = delete;
    SimPty& operator=(const SimPty&) = delete;

    bool open(int baud);
    void close();
    // The non-blocking master the simulator reads and writes, or -1.
    int master() const { return m_master; }
    // The slave's device path, for the clients.
    const std::string& path() const { return m_path; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

void setNonBlocking(int fd);

// Makes link point to target, replacing an existing symbolic link; refuses
// to replace anything else.
bool makeLink(const std::string& link, const std::string& target);
// Removes the link only while it still points to target.
void removeLink(const std::string& link, const std::string& target);
