#pragma once
// The search for the module: which port and rate to probe next, and how long
// to wait for the answer. Pure logic, free of Qt and of any port.
//
// Ports are walked in the order given (1..16 by default); on each port the
// rates of Rates() in order. A rate the port refuses says nothing about the
// port: the search goes on with the port's next rate. A port that does not
// open is left: the search goes on with the next port.
#include <cstddef>
#include <vector>

class SearchPlan {
public:
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 16;
    // Floor of the await time, in ms.
    static constexpr int kMinAwaitMs = 100;
    // The window's reply timer as created, in ms: a reply is taken this long
    // after the port object's last announcement. The search waits as long
    // before its first probe and after an announcement.
    static constexpr int kReplyTimerMs = 300;

    // The rates probed on every port, in order: the module's rates, slowest first, but the unusable one.
    static const std::vector<int>& Rates();
    // Ports kFirstPort..kLastPort.
    static std::vector<int> DefaultPorts();

    // Time in ms for a probe of probeBytes at rate and its answer to pass:
    // the probe's wire time x 4.5, rounded half to even, at least kMinAwaitMs.
    static int AwaitTime(int probeBytes, int rate);

    // Where the search stands. port: the port number probed (0 before the
    // first probe; one past the last port once the search is over);
    // rateIndex: index into Rates() (-1 before a port's first rate).
    struct Cursor {
        int port = 0;
        int rateIndex = -1;
        std::size_t portIndex = 0;
    };

    explicit SearchPlan(std::vector<int> ports = DefaultPorts());
    const std::vector<int>& ports() const { return m_ports; }

    // Moves c to the next probe; false (c past the last port) when none is left.
    bool next(Cursor& c) const;
    // After a port that does not open: its remaining rates are skipped.
    void leavePort(Cursor& c) const;
    // The rate of c, 0 before a port's first rate.
    static int rate(const Cursor& c);

private:
    std::vector<int> m_ports;
};
