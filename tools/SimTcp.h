#pragma once
// The simulator's side of a serial device server in transparent mode: a TCP
// listener on 127.0.0.1 that takes one client at a time and carries the raw
// bytes of the line both ways (POSIX only). Non-blocking throughout.
#include <cstddef>
#include <cstdint>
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

    // Takes a waiting connection. A second client while one is connected is
    // closed at once. Returns a line for the log, or "" when nothing happened.
    std::string accept();
    // Reads what the client sent; 0 when nothing. On an end or an error the
    // client is closed (why: the text in `closed`).
    std::size_t read(std::uint8_t* buf, std::size_t size, std::string& closed);
    // Writes to the client; bytes the socket does not take are lost, as bytes
    // sent to a server nobody reads. False when the client went away (closed).
    bool write(const std::uint8_t* data, std::size_t n, std::string& closed);
    void closeClient();

private:
    int m_listen = -1;
    int m_client = -1;
    int m_port = 0;
    std::string m_error;
};
