#pragma once
// What test_portlayer_win.exe runs its cases on: the COM numbers it was
// given, and the two Windows backends with the far end of their port.
//  - "win32": the system's COM port (under Wine a pseudo-terminal) whose far
//    end is tests/wine/pty_peer.py on Linux, reached over TCP: each backend
//    made is a fresh line, and ending the connection hangs the line up.
//  - "tcp": the TCP backend on Winsock against a listener of its own.
#include "PortContract.h"
#include "PortLayer.h"
#include "TcpPortLayer.h"
#include "WinPeer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The COM numbers of the run (0: not given) and the peer of the line.
struct WinSetup {
    int line = 0;       // COM number mapped to pty_peer.py's link
    int peerPort = 0;   // pty_peer.py's TCP port on 127.0.0.1
    int sim = 0;        // a module at 9600 bit/s
    int fast = 0;       // a module at 115200 bit/s, numbered 10 or above
    int stall = 0;      // a module that never reads (tq38sim --stall)
    int missing = 0;    // a COM number whose device does not exist
    bool underWine = false;
};

class ComBackend : public contract::Backend {
public:
    explicit ComBackend(const WinSetup& s)
        : m_peer(WinConnection::toLocal(s.peerPort)), m_io(createSystemPortLayer()), m_underWine(s.underWine) {
        port = s.line;
        m_ready = m_peer.valid() && m_peer.readLine(5000) == "ready";
    }
    PortLayer& io() override { return *m_io; }
    bool ok() const override { return m_ready && port > 0; }
    bool send(const ByteArray& bytes) override { return m_peer.send(bytes); }
    ByteArray received(std::size_t want) override { return m_peer.receive(want); }
    bool canHangUp() const override { return true; }
    void hangUp() override { m_peer.close(false); }
    bool readsSeeHangUp() const override { return !m_underWine; }
    // Wine runs 7200 bit/s at 38400 and says it took it.
    bool takesRate(int rate) const override { return !(m_underWine && rate == 7200); }

private:
    WinConnection m_peer;   // declared first: the port closes before its line goes
    std::unique_ptr<PortLayer> m_io;
    bool m_underWine;
    bool m_ready = false;
};

class WinTcpBackend : public contract::Backend {
public:
    WinTcpBackend() : m_io("127.0.0.1", m_listener.port()) {}
    PortLayer& io() override { return m_io; }
    bool ok() const override { return m_listener.valid(); }
    bool send(const ByteArray& bytes) override { return connection().send(bytes); }
    ByteArray received(std::size_t want) override { return connection().receive(want); }
    bool canHangUp() const override { return true; }
    void hangUp() override { hangUp(false); }
    // An orderly close, or a reset.
    void hangUp(bool reset) {
        connection().close(reset);
        m_gone = true;
    }
    TcpPortLayer& tcp() { return m_io; }

    // The connection the layer made, accepted when the test first talks
    // through it; none again once it was ended.
    WinConnection& connection() {
        if (!m_conn.valid() && !m_gone) m_conn = m_listener.accept();
        return m_conn;
    }

private:
    WinListener m_listener;
    WinConnection m_conn;
    TcpPortLayer m_io;
    bool m_gone = false;
};

// A case of this system's own: no backend given, the checks of PortContract.h.
struct WinCase {
    std::string name;
    std::function<void(const contract::Note&)> run;
};

// The checks the contract leaves to each backend: device names, a missing
// device, frames and rates that reach a module, write timeouts on a stalled
// line, the Win32 choice for a hung-up line; the TCP backend's deadline,
// errors and refused connections on Winsock; the system's port list. A case
// whose COM number was not given is left out.
std::vector<WinCase> windowsCases(const WinSetup& setup);
