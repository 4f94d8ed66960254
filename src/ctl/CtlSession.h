#pragma once
// One run of a tq38ctl command (internal to the command-line tool): the
// shared core SessionCore in Ctl.cpp (the port, the checked exchange, the
// command table), Session with the small commands in CtlCommands.cpp (relay,
// relays, input, address, baud, ports, watch), ScanCommand in
// CtlScanCommand.cpp (scan) and CheckCommand in CtlCheck.cpp (test, the
// module check).
#include "CommandSet.h"
#include "Ctl.h"
#include "CtlReplyText.h"
#include "FileOut.h"
#include "FrameCodec.h"
#include "TimeText.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ctl {

using CommandSet::Command;

inline std::string hex(const ByteArray& b) { return FrameCodec::GetHEXString(b); }

inline ByteArray frameOf(Command c) { return FrameCodec::GetFrameForHexString(CommandSet::Entry(c).requestText); }

inline Command relayCommand(int n, bool on) {
    static const Command cmds[6][2] = {
        {Command::Relay1Off, Command::Relay1On}, {Command::Relay2Off, Command::Relay2On},
        {Command::Relay3Off, Command::Relay3On}, {Command::Relay4Off, Command::Relay4On},
        {Command::Relay5Off, Command::Relay5On}, {Command::Relay6Off, Command::Relay6On}};
    return cmds[n - 1][on ? 1 : 0];
}

inline Command readRelayCommand(int n) {
    static const Command cmds[6] = {Command::ReadRelay1, Command::ReadRelay2, Command::ReadRelay3,
                                    Command::ReadRelay4, Command::ReadRelay5, Command::ReadRelay6};
    return cmds[n - 1];
}

inline Command readInputCommand(int n) {
    static const Command cmds[4] = {Command::ReadInput1, Command::ReadInput2, Command::ReadInput3, Command::ReadInput4};
    return cmds[n - 1];
}

inline const char* onOff(bool on) { return on ? "on" : "off"; }

// The shared core of one run of a command: the port, the checked exchange
// (ask, accept, write), the trace and the result being built. The commands
// and the scan and the module check are built on it.
class ModuleCheck;

class SessionCore {
public:
    SessionCore(const Options& o, const Target& t, CtlClock& clock, const SysPaths& paths)
        : m_o(o), m_t(t), m_clock(clock), m_paths(paths), m_link(*t.io, clock), m_r(o.command) {}

    // Tells the user once that the adapter echoes, when it was not said.
    void noteEcho(const Exchange& ex) {
        if (!ex.echoNoticed || m_echoNoted) return;
        m_echoNoted = true;
        m_r["adapter_echo"] = true;
        m_r.note("the adapter on " + m_link.name() +
                 " echoes every request (an RS-485 adapter that hears itself): "
                 "its copy was removed; pass --echo");
    }
    void traceLine(const std::string& line) { *m_err << ClockText() << ' ' << Escaped(line) << '\n' << std::flush; }
    int usageError() { return m_r.fail(ExitUsage, UsageLine(*FindCommand(m_o.command))); }
    // Runs check to its end on the line, interrupted by the first stop signal;
    // the signal that interrupted it, 0 when none did (or it ended at its first read).
    int runCheck(ModuleCheck& check);

    // Port.
    bool needPort();
    bool openPort(int rate);
    // Opens the port at rate: "" once it is open, else the line that says
    // why; lasting: a reason no device coming along can end (the rate).
    std::string tryOpenPort(int rate, bool& lasting);
    std::string portName() const { return m_t.label.empty() ? "COM" + std::to_string(m_t.port) : m_t.label; }
    void describeTarget(bool station = true);

    // Requests, to the station of --station.
    ByteArray request(Command c) const { return ForStation(frameOf(c), m_station); }
    ByteArray request(const std::string& text) const {
        return ForStation(FrameCodec::GetFrameForHexString(text), m_station);
    }
    int netAllowance() const { return !m_t.network ? 0 : m_o.netTimeoutMs >= 0 ? m_o.netTimeoutMs : kNetAllowanceMs; }
    int timeoutFor(const ByteArray& request, int rate) const {
        return (m_o.timeoutMs > 0 ? m_o.timeoutMs : CtlLink::DefaultTimeoutMs(request, rate)) + netAllowance();
    }
    // The quiet line awaited before the first read after the port is opened:
    // as long as a read waits for its answer by default.
    int quietAtOpen() const {
        return CtlLink::DefaultTimeoutMs(request(Command::ReadStationAddress), m_link.rate()) + netAllowance();
    }
    std::string brokenReplyHint(const Exchange& ex) const;
    Exchange ask(const ByteArray& request);
    // Checks ex; on a wrong or missing answer records the failure (what: "relay 3").
    bool accepted(const Exchange& ex, const std::string& what);
    // Records "no answer from the module within …" for ex, with why after it.
    void noAnswer(const Exchange& ex, const std::string& what, const char* why) {
        m_r.fail(ExitModule, what + ": no answer from the module within " + std::to_string(ex.timeoutMs) + " ms on " +
                                 portName() + " at " + std::to_string(m_link.rate()) + " bit/s" + why +
                                 gatewayRejected() + scanHint());
    }
    // A silent module may run at another rate than the one given; scan tries
    // them all. "" over the network, where the rate is the server's.
    std::string scanHint() const {
        if (m_t.network) return "";
        return "; if the module runs at another rate, \"tq38ctl --port " + portName() +
               (m_station != 0 ? " --station " + std::to_string(m_station) : "") + " scan\" finds it";
    }
    // What a gateway sent that was not the answer, for a failure message; "" when nothing.
    std::string gatewayRejected() const {
        if (!m_t.gateway || m_t.gateway->rejected().empty()) return "";
        return "; a frame came that is not the answer: " + m_t.gateway->rejected();
    }
    // A gateway's exception 0A or 0B: it says no module answered, not that one refused.
    bool gatewaySilence(const Exchange& ex) const { return m_t.gateway && IsGatewayException(ex.verdict); }
    static constexpr const char* kOnlyEcho = " (only the adapter's echo of the request came back)";
    // A checked one-register read; false (failure recorded) on a wrong answer.
    bool readValue(Command c, const std::string& what, std::uint16_t& value);
    bool readBit(Command c, const std::string& what, bool& on);
    // A checked write, never confirmed by an adapter's copy alone. learnBy: a
    // read the module answers. On a port not yet known to echo or not, it
    // goes first: an adapter that echoes puts a copy of it ahead of its
    // answer, and the write's answer is then taken for what it is. Should
    // the write's answer still be one copy of itself on a port not known,
    // the read is sent after it to tell the two apart.
    bool write(const ByteArray& request, const std::string& what, Command learnBy);

    const Options& m_o;
    const Target& m_t;
    CtlClock& m_clock;
    const SysPaths& m_paths;
    CtlLink m_link;
    Result m_r;
    std::ostream* m_err = nullptr;
    std::ostream* m_out = nullptr;
    bool m_streamed = false;   // the command wrote its output as it went (watch)
    bool m_echoNoted = false;
    bool m_opened = false;         // the port was opened in this run
    int m_station = m_o.station;   // the station requests go to
};

// One run of a command: the command table's entry points, and the commands
// small enough to live here (relay, relays, input, address, baud, ports).
class Session : public SessionCore {
public:
    using SessionCore::SessionCore;

    int run(std::ostream& out, std::ostream& err);

    // Commands.
    int cmdRelay();
    int cmdRelays();
    int cmdInput();
    int cmdAddress();
    int cmdBaud();
    int cmdPorts();
    int portsNetwork();
    int cmdScan();
    int cmdTest();
    int cmdLine();
    int cmdWatch();

    const Result& result() const { return m_r; }

private:
    // Parts of the baud command.
    std::string deviceRateText(std::uint16_t code) const;
    int confirmBaud(int rate, int code, int oldRate);

};

// What the scan and the module check take from the core, under the names
// the core gives them.
class SessionPart {
protected:
    explicit SessionPart(SessionCore& core)
        : m_core(core), m_o(core.m_o), m_t(core.m_t), m_clock(core.m_clock), m_link(core.m_link), m_r(core.m_r),
          m_station(core.m_station) {}

    bool needPort() { return m_core.needPort(); }
    bool openPort(int rate) { return m_core.openPort(rate); }
    std::string portName() const { return m_core.portName(); }
    void describeTarget(bool station = true) { m_core.describeTarget(station); }
    ByteArray request(Command c) const { return m_core.request(c); }
    ByteArray request(const std::string& text) const { return m_core.request(text); }
    int netAllowance() const { return m_core.netAllowance(); }
    int timeoutFor(const ByteArray& request, int rate) const { return m_core.timeoutFor(request, rate); }
    std::string brokenReplyHint(const Exchange& ex) const { return m_core.brokenReplyHint(ex); }
    bool accepted(const Exchange& ex, const std::string& what) { return m_core.accepted(ex, what); }
    std::string scanHint() const { return m_core.scanHint(); }
    bool gatewaySilence(const Exchange& ex) const { return m_core.gatewaySilence(ex); }
    void noteEcho(const Exchange& ex) { m_core.noteEcho(ex); }
    int runCheck(ModuleCheck& check) { return m_core.runCheck(check); }
    void traceLine(const std::string& line) { m_core.traceLine(line); }
    int usageError() { return m_core.usageError(); }

    SessionCore& m_core;
    const Options& m_o;
    const Target& m_t;
    CtlClock& m_clock;
    CtlLink& m_link;
    Result& m_r;
    int& m_station;
};

}   // namespace ctl
