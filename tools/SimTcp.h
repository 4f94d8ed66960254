#pragma once
// The simulator's side of a serial device server in transparent mode: a TCP
// listener on 127.0.0.1 that takes one client at a time and carries the raw
// bytes of the line both ways (POSIX only). Non-blocking throughout.
//
// As device servers do, a new client replaces the connected one when that one
// has sent nothing for kIdleReplaceMs (counted from its connect or its last
// bytes); a client that has sent within that time keeps the line, and the
// newcomer is closed at once. So a client that went idle never locks the
// others out. Times are nanoseconds on a monotonic clock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class SimTcp {
public:
    SimTcp() = default;
    ~SimTcp();
    SimTcp(const SimTcp&) = delete;
    SimTcp& operator=(const SimTcp&) = delete;

    // Listens on 127.0.0.1:port (0: a free port the system picks); false and
    // a message in error() when it cannot.
    bool listen(int port);
    const std::string& error() const { return m_error; }
    int port() const { return m_port; }
    int listenFd() const { return m_listen; }
    // The connected client's socket, or -1.
    int clientFd() const { return m_client; }
    // Clients taken since the start: a change tells that another client has the line.
    unsigned clientsTaken() const { return m_clientsTaken; }

    static constexpr int kIdleReplaceMs = 1000;

    // Takes a waiting connection at `now`: it replaces a connected client that
    // has been idle, and is closed at once otherwise. Returns a line for the
    // log, or "" when nothing happened.
    std::string accept(std::int64_t now);
    // Reads what the client sent at `now`; 0 when nothing. On an end or an
    // error the client is closed (why: the text in `closed`).
    std::size_t read(std::uint8_t* buf, std::size_t size, std::string& closed, std::int64_t now);
    // Writes to the client; bytes the socket does not take are lost, as bytes
    // sent to a server nobody reads. False when the client went away (closed).
    bool write(const std::uint8_t* data, std::size_t n, std::string& closed);
    void closeClient();

private:
    int m_listen = -1;
    int m_client = -1;
    std::string m_clientName;
    std::int64_t m_clientHeard = 0;   // its connect, or the last bytes it sent
    unsigned m_clientsTaken = 0;
    int m_port = 0;
    std::string m_error;
};

// A listener on 127.0.0.1:port; nullptr, with a message after `what` on
// stderr ("tq38sim: "), when it cannot listen.
std::unique_ptr<SimTcp> listenOn(int port, const char* what);
