#pragma once
// tq38ctl scan (internal to the command-line tool), on the session's core.
#include "CtlSession.h"

namespace ctl {

// tq38ctl scan: the module on the ports of a list, or the stations on --port.
class ScanCommand : SessionPart {
public:
    explicit ScanCommand(SessionCore& core) : SessionPart(core) {}
    int run();

private:
    int probeWait(const ByteArray& probe, int rate) const {
        return (m_o.timeoutMs > 0 ? m_o.timeoutMs : CtlLink::WireTimeMs(probe, rate) + kTurnaroundMs) + netAllowance();
    }
    int scanStations();
    int scanPortsSequential(const std::vector<int>& ports);
    int scanPortsParallel(const std::vector<int>& ports);
    void reportFound(int port, int rate, bool echoes);
    // The rate a probe's sound answer names by its baud code (register 3); 0
    // when the answer holds a value the module cannot have.
    int namedRate(const Exchange& ex) const {
        return ex.impossible().empty() ? CommandSet::kDeviceRates[ex.value(3)] : 0;
    }
    // Judges the sound answer ex to the probe at rate: 0 when it is the
    // answer to it; the rate it names when that is another; -1 when it holds
    // a value the module cannot have. pj, the probe's entry, says why not.
    int judgeProbeAnswer(const Exchange& ex, int rate, Json& pj) const;
    // An answer at one rate named another: the late answer to an earlier probe.
    // One more probe at the rate named, after a quiet line and with room for a
    // slow answer; true when the module answers there and names that rate.
    bool confirmNamedRate(int port, int rate, int named, Json& probes, bool& echoes);
    void noteEchoingPort(std::vector<int>& echoing, const Exchange& ex, int port);
    void reportEchoingPorts(const std::vector<int>& echoing);

};

}   // namespace ctl
