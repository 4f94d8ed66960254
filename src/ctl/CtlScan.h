#pragma once
// The fast search for a module: every port of the list probed at the same
// time (they are independent lines), rate by rate in the order of
// FastRates(). Single-threaded: the probes are written to all ports, then the
// ports are read in turn until each has a complete answer or its wait has
// run out. Plain C++ over the port layer and a CtlClock.
#include "CtlLink.h"
#include "PortLayer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ctl {

// The rates of the fast search, most likely first. 9600 is the module's
// factory rate; 19200 is the rate Modbus RTU lines are most often set to
// (the protocol's own default); 115200, 38400 and 57600 are the fast rates
// integrators choose for short lines; below 9600 the rates come downward,
// rare on today's lines and the dearest to probe (300 bit/s waits about
// 0.8 s), so each is tried only after every cheaper, likelier one. 56000, a
// rate the module offers but few ports can run, comes last.
const std::vector<int>& FastRates();

struct PortProbe {
    int port = 0;
    int rate = 0;
    std::string result;   // "ok", "no-open", "rate-refused", or a ReplyStatus name
    int openError = 0;    // for "no-open"
    Exchange ex;          // for a probe written
};

class ParallelProbe {
public:
    ParallelProbe(PortLayer& io, CtlClock& clock) : m_io(io), m_clock(clock) {}
    void setTrace(std::function<void(const std::string&)> sink) { m_trace = std::move(sink); }
    // How the adapter's echo is treated on every port: Detect unless the user
    // says the adapter echoes. An echo is never taken for an answer; a probe
    // whose echo was found or removed has it in PortProbe::ex.echo.
    void setEchoMode(EchoMode mode) { m_echoMode = mode; }
    // Whether a sound answer is the answer to this round's probe; the round
    // ends at the first that is. Unset: every sound answer is.
    void setAnswerCheck(std::function<bool(const Exchange&)> check) { m_answerCheck = std::move(check); }

    // One round: every port opened at rate and sent request; each port's
    // answer collected until it is complete or waitMs has passed since its
    // write. The round ends at once when a port's answer is valid. Every port
    // is closed again at the end. One entry per port, in the order given.
    std::vector<PortProbe> round(const std::vector<int>& ports, int rate, const ByteArray& request, int waitMs);

private:
    struct Live;
    void collect(std::vector<Live>& live, const ByteArray& request, int waitMs);

    PortLayer& m_io;
    CtlClock& m_clock;
    std::function<void(const std::string&)> m_trace;
    EchoMode m_echoMode = EchoMode::Detect;
    std::function<bool(const Exchange&)> m_answerCheck;
};

}   // namespace ctl
