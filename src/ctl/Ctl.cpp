#include "Ctl.h"

#include "CommandSet.h"
#include "CtlReport.h"
#include "CtlScan.h"
#include "CtlWatch.h"
#include "FrameCodec.h"
#include "Global.h"
#include "PortsInfo.h"
#include "ReplyCheck.h"
#include "SearchPlan.h"
#include "TimeText.h"

#include <cstdio>

namespace ctl {

namespace {

using CommandSet::Command;

std::string hex(const ByteArray& b) { return FrameCodec::GetHEXString(b); }

ByteArray frameOf(Command c) { return FrameCodec::GetFrameForHexString(CommandSet::Entry(c).requestText); }

Command relayCommand(int n, bool on) {
    static const Command cmds[6][2] = {
        {Command::Relay1Off, Command::Relay1On}, {Command::Relay2Off, Command::Relay2On},
        {Command::Relay3Off, Command::Relay3On}, {Command::Relay4Off, Command::Relay4On},
        {Command::Relay5Off, Command::Relay5On}, {Command::Relay6Off, Command::Relay6On}};
    return cmds[n - 1][on ? 1 : 0];
}

Command readRelayCommand(int n) {
    static const Command cmds[6] = {Command::ReadRelay1, Command::ReadRelay2, Command::ReadRelay3,
                                    Command::ReadRelay4, Command::ReadRelay5, Command::ReadRelay6};
    return cmds[n - 1];
}

Command readInputCommand(int n) {
    static const Command cmds[4] = {Command::ReadInput1, Command::ReadInput2, Command::ReadInput3, Command::ReadInput4};
    return cmds[n - 1];
}

const char* onOff(bool on) { return on ? "on" : "off"; }

// The module's baud code of rate, -1 when it has none.
int deviceBaudCode(long rate) {
    for (std::size_t i = 0; i < CommandSet::kDeviceRates.size(); ++i) {
        if (CommandSet::kDeviceRates[i] == rate) return static_cast<int>(i);
    }
    return -1;
}

// The rates baud can set: the module's, but 43000; on a serial port only
// those the port can run at too, since the change is confirmed at the new rate.
std::string settableRates(bool serialPort) {
    std::string s;
    for (const int rate : CommandSet::kDeviceRates) {
        if (rate == 43000 || (serialPort && Global::GetBaudCode(rate) < 0)) continue;
        s += (s.empty() ? "" : " ") + std::to_string(rate);
    }
    return s;
}

}   // namespace

// One run of a command: the link and the result being built.
class Session {
public:
    Session(const Options& o, const Target& t, CtlClock& clock, const SysPaths& paths)
        : m_o(o), m_t(t), m_clock(clock), m_paths(paths), m_link(*t.io, clock), m_r(o.command) {}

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
    int cmdWatch();

    bool checkModule(CheckReport& rep);
    const Result& result() const { return m_r; }

private:
    // Tells the user once that the adapter echoes, when it was not said.
    void noteEcho(const Exchange& ex) {
        if (!ex.echoNoticed || m_echoNoted) return;
        m_echoNoted = true;
        m_r["adapter_echo"] = true;
        m_r.note("the adapter on " + m_link.name() +
                 " echoes every request (an RS-485 adapter that hears itself): "
                 "its copy was removed; pass --echo");
    }
    void traceLine(const std::string& line) { *m_err << ClockText() << ' ' << line << '\n' << std::flush; }
    int usageError() { return m_r.fail(ExitUsage, UsageLine(*FindCommand(m_o.command))); }

    // Port.
    bool needPort();
    bool openPort(int rate);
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
                                 gatewayRejected());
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

    // Parts of the module check.
    void checkStep(CheckReport& rep, const std::string& channel, const std::string& action, Command c, int expect);
    void checkChannels(CheckReport& rep);
    void judgeChannels(CheckReport& rep);
    // What went wrong with the check's first read, when the module did not answer it soundly.
    static std::string firstReadProblem(const CheckReport& rep);
    bool writeCheckReport(const CheckReport& rep);

    // Parts of the scan.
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
        return ImpossibleValue(ex.request, ex.reply).empty() ? CommandSet::kDeviceRates[ReplyRegister(ex.reply, 3)] : 0;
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

    // Parts of the baud command.
    std::string deviceRateText(std::uint16_t code) const;
    int confirmBaud(int rate, int code, int oldRate);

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

int Session::run(std::ostream& out, std::ostream& err) {
    m_err = &err;
    m_out = &out;
    if (m_o.trace) m_link.setTrace([this](const std::string& line) { traceLine(line); });
    m_link.setEchoMode(m_t.gateway ? EchoMode::None : m_o.echo ? EchoMode::Expected : EchoMode::Detect);
    if (m_t.gateway) {
        // The transaction id tells a late answer from the current one: no quiet line to wait for.
        m_link.setSettleAfterFailure(false);
        if (m_o.trace) m_t.gateway->setTrace([this](const std::string& line) { traceLine(line); });
    }
    if (const CommandSpec* c = FindCommand(m_o.command)) (this->*(c->run))();
    else m_r.fail(ExitUsage, "unknown command " + m_o.command + " (tq38ctl --help)");
    m_link.close();
    return m_r.render(out, err, m_o.json && !m_streamed);
}

bool Session::needPort() {
    if (m_t.port > 0) return true;
    m_r.fail(ExitUsage, m_o.command + ": no port given (--port COMn or --port /dev/ttyUSB0)");
    return false;
}

void Session::describeTarget(bool station) {
    m_r["port"] = portName();
    m_r["device"] = m_t.io->deviceName(m_t.port);
    m_r["rate"] = m_link.rate();
    if (station) m_r["station"] = m_o.station;
}

bool Session::openPort(int rate) {
    const int rc = m_link.open(m_t.port, rate, portName());
    if (rc == 0) {
        // The first open of the run: a late answer meant for an earlier program may still come.
        // A gateway's transaction id tells it from the answer awaited.
        if (!m_opened && !m_t.gateway) m_link.expectQuietLine(quietAtOpen());
        m_opened = true;
        return true;
    }
    if (rc == CtlLink::kRateRefused) {
        m_r.fail(ExitUsage, portName() + ": the port cannot run at " + std::to_string(rate) + " bit/s");
        return false;
    }
    if (m_t.gateway) {
        m_r.fail(ExitUsage, portName() + ": cannot connect (" + (m_t.connectError ? m_t.connectError() : "") +
                                "); fix: check the gateway's address and port (Modbus TCP: 502), that it is on "
                                "and reachable, and that it takes another client");
        return false;
    }
    if (m_t.network) {
        m_r.fail(ExitUsage, portName() + ": cannot connect (" + (m_t.connectError ? m_t.connectError() : "") +
                                "); fix: check the device server's address and port, that it is on and "
                                "reachable, and that it runs in TCP server (raw) mode");
        return false;
    }
    std::string problem, fix;
    const std::string dev = m_t.io->deviceName(m_t.port);
    DescribeOpenError(rc, dev, problem, fix);
    m_r.fail(ExitUsage, portName() + (dev.empty() || dev == portName() ? "" : " (" + dev + ")") +
                            " does not open: " + problem + "; fix: " + fix);
    return false;
}

Exchange Session::ask(const ByteArray& request) {
    Exchange ex = m_link.transact(request, timeoutFor(request, m_link.rate()));
    m_r.addFrame(ex);
    noteEcho(ex);
    return ex;
}

bool Session::accepted(const Exchange& ex, const std::string& what) {
    if (ex.ok()) {
        const std::string impossible = ImpossibleValue(ex.request, ex.reply);
        if (impossible.empty()) return true;
        m_r.fail(ExitModule, what + ": bad answer (" + impossible + "): " + hex(ex.reply));
        return false;
    }
    if (ex.writeError != 0) {
        m_r.fail(ExitUsage, what + ": " + ex.verdict.reason);
        return false;
    }
    if (ex.readError != 0) {   // nothing of a half-received reply is reported
        m_r.fail(ExitModule, what + ": " + ex.verdict.reason + " on " + portName());
        return false;
    }
    if (ex.verdict.status == ReplyStatus::Exception) {
        m_r.setException(ex.verdict.exceptionCode);
        if (gatewaySilence(ex))
            m_r.fail(ExitModule, what + ": " + GatewayExceptionText(ex.verdict.exceptionCode, m_station));
        else m_r.fail(ExitModule, what + ": the module answered " + ex.verdict.reason);
        return false;
    }
    if (ex.verdict.status == ReplyStatus::NoReply) {
        noAnswer(ex, what,
                 !ex.echo.empty()        ? kOnlyEcho
                 : m_link.echoExpected() ? " (nor the adapter's echo of the request)"
                                         : "");
        return false;
    }
    m_r.fail(ExitModule, what + ": wrong answer (" + ex.verdict.reason + "): " + hex(ex.reply) + brokenReplyHint(ex));
    return false;
}

// Every module answers station 0: with several on the line their answers overlap.
std::string Session::brokenReplyHint(const Exchange& ex) const {
    if (m_station != 0 || !LooksLikeOverlappingAnswers(ex.request, ex.reply, ex.verdict.status)) return "";
    return "; several modules may be answering station 0: find their addresses with "
           "\"tq38ctl --port " +
           portName() + " scan --stations 1-247\" and address one with --station N";
}

bool Session::readValue(Command c, const std::string& what, std::uint16_t& value) {
    const Exchange ex = ask(request(c));
    if (!accepted(ex, what)) return false;
    value = ReplyRegister(ex.reply, 0);
    return true;
}

bool Session::readBit(Command c, const std::string& what, bool& on) {
    std::uint16_t v = 0;
    if (!readValue(c, what, v)) return false;   // a value other than 0 or 1 is a bad answer
    on = v == 1;
    return true;
}

bool Session::write(const ByteArray& request, const std::string& what, Command learnBy) {
    if (!m_link.echoKnown()) {
        // Its value is not used: it goes out without the wait for a quiet line.
        const ByteArray read = this->request(learnBy);
        Exchange first = m_link.transact(read, timeoutFor(read, m_link.rate()), false);
        const ReplyStatus st = first.verdict.status;
        if (first.writeError == 0 && first.readError == 0 && st != ReplyStatus::Ok && st != ReplyStatus::NoReply &&
            st != ReplyStatus::Exception) {
            // Bytes that are not its answer: a late answer to an earlier program's
            // request may have run into it. Once more, after a quiet line.
            m_r.addFrame(first);
            first = m_link.transact(read, timeoutFor(read, m_link.rate()));
        }
        m_r.addFrame(first);
        noteEcho(first);
        if (!accepted(first, what + " (read before the write)")) return false;
    }
    const Exchange ex = ask(request);
    if (!accepted(ex, what)) return false;
    if (!ex.onlyOwnCopy) return true;
    // An adapter that echoes puts a copy of the read before its answer: then
    // the write's copy was that echo, and the module never answered it.
    const Exchange check = ask(this->request(learnBy));
    if (!check.echo.empty()) {
        noAnswer(ex, what, kOnlyEcho);
        return false;
    }
    return accepted(check, what + " (read to confirm)");
}

int Session::cmdRelay() {
    long n = 0;
    if (m_o.args.size() != 2 || !ParseInt(m_o.args[0], 1, 6, n) ||
        (m_o.args[1] != "on" && m_o.args[1] != "off" && m_o.args[1] != "get"))
        return usageError();
    if (!needPort() || !openPort(m_o.baud)) return m_r.exitCode();
    describeTarget();
    const int r = static_cast<int>(n);
    const std::string what = "relay " + std::to_string(r);
    m_r["relay"] = r;
    if (m_o.args[1] == "get") {
        bool on = false;
        if (!readBit(readRelayCommand(r), what, on)) return m_r.exitCode();
        m_r["state"] = onOff(on);
        m_r.say(what + ": " + onOff(on));
        return m_r.exitCode();
    }
    const bool on = m_o.args[1] == "on";
    if (!write(request(relayCommand(r, on)), what + " " + onOff(on), readRelayCommand(r))) return m_r.exitCode();
    m_r["set"] = onOff(on);
    m_r.say(what + " switched " + onOff(on));
    return m_r.exitCode();
}

int Session::cmdRelays() {
    if (m_o.args.size() != 1 || (m_o.args[0] != "on" && m_o.args[0] != "off" && m_o.args[0] != "get"))
        return usageError();
    if (!needPort() || !openPort(m_o.baud)) return m_r.exitCode();
    describeTarget();
    if (m_o.args[0] == "get") {
        Json states = Json::array();
        std::string line = "relays:";
        for (int r = 1; r <= 6; ++r) {
            bool on = false;
            if (!readBit(readRelayCommand(r), "relay " + std::to_string(r), on)) return m_r.exitCode();
            states.append(onOff(on));
            line += " " + std::to_string(r) + " " + onOff(on) + (r < 6 ? "," : "");
        }
        m_r["relays"] = states;
        m_r.say(line);
        return m_r.exitCode();
    }
    const bool on = m_o.args[0] == "on";
    if (!write(request(on ? Command::AllRelaysOn : Command::AllRelaysOff), std::string("all relays ") + onOff(on),
               readRelayCommand(1)))
        return m_r.exitCode();
    m_r["set"] = onOff(on);
    m_r.say(std::string("all relays switched ") + onOff(on));
    return m_r.exitCode();
}

int Session::cmdInput() {
    long n = 0;
    const bool all = m_o.args.size() == 1 && m_o.args[0] == "all";
    if (m_o.args.size() != 1 || (!all && !ParseInt(m_o.args[0], 1, 4, n))) return usageError();
    if (!needPort() || !openPort(m_o.baud)) return m_r.exitCode();
    describeTarget();
    if (all) {
        std::uint16_t mask = 0;
        if (!readValue(Command::ReadAllInputs, "inputs", mask)) return m_r.exitCode();
        Json states = Json::array();
        std::string line = "inputs:";
        for (int i = 1; i <= 4; ++i) {
            const bool on = (mask >> (i - 1)) & 1u;
            states.append(onOff(on));
            line += " " + std::to_string(i) + " " + onOff(on) + (i < 4 ? "," : "");
        }
        m_r["inputs"] = states;
        m_r["mask"] = mask;
        m_r.say(line);
        return m_r.exitCode();
    }
    const int i = static_cast<int>(n);
    bool on = false;
    if (!readBit(readInputCommand(i), "input " + std::to_string(i), on)) return m_r.exitCode();
    m_r["input"] = i;
    m_r["state"] = onOff(on);
    m_r.say("input " + std::to_string(i) + ": " + onOff(on));
    return m_r.exitCode();
}

int Session::cmdAddress() {
    long a = -1;
    if (m_o.args.size() > 1 || (m_o.args.size() == 1 && !ParseInt(m_o.args[0], 0, 65535, a))) return usageError();
    // A module addressed by its station is confirmed at its new one, which must be a station.
    if (m_o.station != 0 && (a == 0 || a > 247))
        return m_r.fail(ExitUsage, "address " + m_o.args[0] +
                                       " with --station: give 1 to 247, a station the "
                                       "module can be reached at afterwards");
    if (!needPort() || !openPort(m_o.baud)) return m_r.exitCode();
    describeTarget();
    if (a >= 0) {
        if (!write(request(CommandSet::SetStationAddressText(static_cast<std::int32_t>(a))),
                   "set station address " + std::to_string(a), Command::ReadStationAddress))
            return m_r.exitCode();
        if (m_o.station != 0) m_station = static_cast<int>(a);
    }
    std::uint16_t v = 0;
    if (!readValue(Command::ReadStationAddress, a >= 0 ? "read back station address" : "station address", v))
        return m_r.exitCode();
    m_r["address"] = v;
    if (a >= 0) {
        m_r["confirmed"] = v == a;
        if (v != a)
            return m_r.fail(ExitModule, "station address not changed: wrote " + std::to_string(a) +
                                            ", the module reads " + std::to_string(v));
        m_r.say("station address set to " + std::to_string(a) + " (confirmed)");
        return m_r.exitCode();
    }
    m_r.say("station address: " + std::to_string(v));
    return m_r.exitCode();
}

std::string Session::deviceRateText(std::uint16_t code) const {
    const auto& list = CommandSet::DeviceBaudList();
    return code < list.size() ? list[code] : "unknown code " + std::to_string(code);
}

// baud [RATE]: read, or write, switch to the new rate and confirm there.
int Session::cmdBaud() {
    long rate = 0;
    if (m_o.args.size() > 1) return usageError();
    int code = -1;
    if (m_o.args.size() == 1) {
        if (!ParseInt(m_o.args[0], 1, 10000000, rate) || (code = deviceBaudCode(rate)) < 0 || rate == 43000)
            return m_r.fail(ExitUsage, "baud: " + m_o.args[0] + " is not a rate the module can be set to (" +
                                           settableRates(!m_t.network) + ")");
        // The change is only made when it can be confirmed: this port must run at the new rate.
        if (!m_t.network && Global::GetBaudCode(static_cast<std::int32_t>(rate)) < 0)
            return m_r.fail(ExitUsage, "baud: this port cannot run at " + std::to_string(rate) +
                                           " bit/s, so the module could not be reached afterwards; nothing sent");
    }
    if (!needPort() || !openPort(m_o.baud)) return m_r.exitCode();
    describeTarget();
    if (code < 0) {
        std::uint16_t c = 0;
        if (!readValue(Command::ReadDeviceBaud, "device baud", c)) return m_r.exitCode();
        m_r["code"] = c;
        m_r["baud"] = deviceRateText(c);
        m_r.say("device baud: " + deviceRateText(c) + " (code " + std::to_string(c) + ")");
        return m_r.exitCode();
    }
    const int oldRate = m_link.rate();
    if (!write(request(CommandSet::SetDeviceBaudText(code)), "set device baud " + std::to_string(rate),
               Command::ReadDeviceBaud))
        return m_r.exitCode();
    m_r["code"] = code;
    m_r["baud"] = std::to_string(rate);
    if (m_t.network) {   // the line rate belongs to the device server or gateway
        m_r["confirmed"] = false;
        m_r["server_rate"] = static_cast<int>(rate);   // what the operator must set on the server
        m_r.say("device baud set to " + std::to_string(rate) + " (code " + std::to_string(code) +
                "); the module now runs at " + std::to_string(rate) + " bit/s: set the " +
                (m_t.gateway ? "gateway" : "device server") + "'s serial line to " + std::to_string(rate) +
                " bit/s, then confirm with: tq38ctl --port " + portName() + " --baud " + std::to_string(rate) +
                " baud");
        return m_r.exitCode();
    }
    return confirmBaud(static_cast<int>(rate), code, oldRate);
}

// Reads the device baud back at the new rate; a second try gives a slow module time to switch.
int Session::confirmBaud(int rate, int code, int oldRate) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) m_clock.sleepMs(200);
        if (!openPort(rate)) return m_r.exitCode();
        const Exchange ex = ask(request(Command::ReadDeviceBaud));
        if (ex.ok() && ReplyRegister(ex.reply, 0) == code) {
            m_r["rate"] = rate;
            m_r["confirmed"] = true;
            m_r.say("device baud set to " + std::to_string(rate) + " (code " + std::to_string(code) +
                    "), confirmed at the new rate");
            return m_r.exitCode();
        }
        if (ex.ok()) {
            m_r["confirmed"] = false;
            return m_r.fail(ExitModule, "device baud not confirmed: at " + std::to_string(rate) +
                                            " bit/s the module reads " + deviceRateText(ReplyRegister(ex.reply, 0)));
        }
    }
    m_r["confirmed"] = false;
    // Where is the module now? Ask at the old rate, for the message.
    std::string where = "it does not answer at " + std::to_string(oldRate) + " bit/s either";
    if (openPort(oldRate)) {
        const Exchange ex = ask(request(Command::ReadDeviceBaud));
        if (ex.ok())
            where = "it still answers at " + std::to_string(oldRate) + " bit/s (device baud " +
                    deviceRateText(ReplyRegister(ex.reply, 0)) + ")";
    }
    m_r.clearFailure();
    return m_r.fail(ExitModule, "device baud not confirmed: no answer at " + std::to_string(rate) + " bit/s; " + where);
}

// ports over tcp://: whether the device server takes a connection.
int Session::portsNetwork() {
    Json p = Json::object();
    p["port"] = portName();
    p["number"] = m_t.port;
    p["device"] = portName();
    const bool opens = m_link.open(m_t.port, m_o.baud, portName()) == 0;
    p["opens"] = opens;
    m_link.close();
    std::string line = portName() + (opens ? "  connects" : "");
    if (!opens) {
        const std::string problem = "cannot connect (" + (m_t.connectError ? m_t.connectError() : std::string()) + ")";
        p["problem"] = problem;
        line += "  does not connect: " + problem;
    }
    m_r.say(line);
    Json arr = Json::array();
    arr.append(p);
    m_r["ports"] = arr;
    return opens ? m_r.exitCode() : m_r.fail(ExitUsage, portName() + " does not connect");
}

int Session::cmdPorts() {
    if (!m_o.args.empty()) return usageError();
    if (m_t.network) return portsNetwork();
    const std::vector<int> numbers = m_t.port > 0 ? std::vector<int>{m_t.port} : ListedPorts(*m_t.io);
    Json arr = Json::array();
    if (numbers.empty()) m_r.say(NoPortsText());
    int failing = 0;
    for (int n : numbers) {
        const PortReport r = CheckPort(*m_t.io, n, m_paths.sysRoot, m_paths.byIdDir);
        Json p = Json::object();
        // A device given by path is shown by that path, a port of the table by its COM number.
        const std::string name = m_t.port > 0 ? portName() : "COM" + std::to_string(n);
        p["port"] = name;
        p["number"] = n;
        p["device"] = r.device;
        p["opens"] = r.opens;
        std::string line = name == r.device ? name : name + "  " + (r.device.empty() ? "(no device)" : r.device);
        if (r.usb) {
            Json u = Json::object();
            u["vendor_id"] = r.usbInfo.vendorId;
            u["product_id"] = r.usbInfo.productId;
            u["serial"] = r.usbInfo.serial;
            u["manufacturer"] = r.usbInfo.manufacturer;
            u["product"] = r.usbInfo.product;
            u["by_id"] = r.byId;
            p["usb"] = u;
            line += "  USB " + r.usbInfo.vendorId + ":" + r.usbInfo.productId;
            if (!r.usbInfo.serial.empty()) line += " serial " + r.usbInfo.serial;
        }
        if (!r.byId.empty()) {
            p["by_id"] = r.byId;
            line += "  " + r.byId;
        }
        if (r.opens) {
            line += "  opens";
        } else {
            ++failing;
            p["error"] = SioErrorText(r.error);
            p["problem"] = r.problem;
            p["fix"] = r.fix;
            line += "  does not open: " + r.problem + "; fix: " + r.fix;
        }
        m_r.say(line);
        arr.append(p);
    }
    m_r["ports"] = arr;
    if (m_t.port > 0 && failing > 0) return m_r.fail(ExitUsage, portName() + " does not open");
    return m_r.exitCode();
}

int Session::cmdScan() {
    if (!m_o.args.empty()) return usageError();
    if (!m_o.stationsList.empty() || m_t.network) return scanStations();
    std::vector<int> ports = SearchPlan::DefaultPorts();
    if (!m_o.portsList.empty()) {
        std::string error;
        if (!ParsePortList(m_o.portsList, ports, error)) return m_r.fail(ExitUsage, "scan --ports: " + error);
    } else if (m_t.port > 0) {
        ports = {m_t.port};
    }
    m_r["sequential"] = m_o.sequential;
    return m_o.sequential ? scanPortsSequential(ports) : scanPortsParallel(ports);
}

void Session::reportFound(int port, int rate, bool echoes) {
    const std::string dev = m_t.io->deviceName(port);
    m_r["found"] = true;
    m_r["port"] = "COM" + std::to_string(port);
    m_r["number"] = port;
    m_r["device"] = dev;
    m_r["rate"] = rate;
    m_r.say("found: COM" + std::to_string(port) + (dev.empty() ? "" : " (" + dev + ")") + " at " +
            std::to_string(rate) + " bit/s" + (echoes && !m_o.echo ? "; pass --echo with commands on this port" : ""));
}

// An echo says there is an adapter that hears itself, not that a module answered.
void Session::noteEchoingPort(std::vector<int>& echoing, const Exchange& ex, int port) {
    if (ex.echo.empty() || std::find(echoing.begin(), echoing.end(), port) != echoing.end()) return;
    echoing.push_back(port);
    m_r.say("COM" + std::to_string(port) +
            ": the adapter echoes every request (an RS-485 adapter that hears "
            "itself)" +
            (ex.ok() ? "" : "; its echo is not taken for an answer"));
}

void Session::reportEchoingPorts(const std::vector<int>& echoing) {
    if (echoing.empty()) return;
    Json ports = Json::array();
    for (int p : echoing) ports.append("COM" + std::to_string(p));
    m_r["echoing_ports"] = ports;
}

// scan --stations LIST: every station of the list asked for its station-address
// register, one after another on the one line (over tcp:// the default list is 1-247).
int Session::scanStations() {
    std::vector<int> stations;
    std::string error;
    if (!ParseStationList(m_o.stationsList.empty() ? "1-247" : m_o.stationsList, stations, error))
        return m_r.fail(ExitUsage, "scan --stations: " + error);
    if (!needPort() || !openPort(m_o.baud)) return m_r.exitCode();
    describeTarget(false);
    m_link.setSettleAfterFailure(false);   // each probe names another station
    Json list = Json::array();
    int answering = 0;
    for (int st : stations) {
        m_station = st;
        const ByteArray probe = request(Command::ReadStationAddress);
        const Exchange ex = m_link.transact(probe, probeWait(probe, m_link.rate()));
        if (ex.writeError != 0 || ex.readError != 0)
            return m_r.fail(ex.writeError ? ExitUsage : ExitModule, "scan --stations: " + ex.verdict.reason);
        if (ex.verdict.status == ReplyStatus::NoReply || gatewaySilence(ex)) continue;
        Json e = Result::FrameJson(ex);
        e["station"] = st;
        e["rate"] = m_link.rate();
        std::string line = "station " + std::to_string(st) + ": ";
        if (ex.ok()) {
            ++answering;
            e["address"] = ReplyRegister(ex.reply, 0);
            line += "station address " + std::to_string(ReplyRegister(ex.reply, 0)) + " at " +
                    std::to_string(m_link.rate()) + " bit/s";
        } else {
            line += (ex.verdict.status == ReplyStatus::Exception ? "answered " : "broken reply (") + ex.verdict.reason +
                    (ex.verdict.status == ReplyStatus::Exception ? "" : "): " + hex(ex.reply));
        }
        m_r.say(line);
        list.append(e);
    }
    m_station = m_o.station;
    m_r["stations"] = list;
    m_r["found"] = answering > 0;
    m_r["answering"] = answering;
    if (answering == 0)
        return m_r.fail(ExitModule, "no station of the list answered on " + portName() + " at " +
                                        std::to_string(m_link.rate()) + " bit/s");
    return m_r.exitCode();
}

// The fast search: every port at once, rate by rate in the order of FastRates().
int Session::scanPortsParallel(const std::vector<int>& ports) {
    ParallelProbe prober(*m_t.io, m_clock);
    if (m_o.trace) prober.setTrace([this](const std::string& line) { traceLine(line); });
    prober.setEchoMode(m_o.echo ? EchoMode::Expected : EchoMode::Detect);
    int probing = 0;   // the rate of the round
    prober.setAnswerCheck([this, &probing](const Exchange& ex) { return namedRate(ex) == probing; });
    const ByteArray probe = request(Command::Probe);
    std::vector<int> echoing;        // ports whose adapter echoed the probe
    std::vector<int> left = ports;   // ports that open
    Json probes = Json::array();
    std::string hint;   // set by a broken answer to station 0
    for (int rate : FastRates()) {
        if (left.empty()) break;
        const int wait = probeWait(probe, rate);
        std::vector<int> next;
        int foundPort = 0, latePort = 0, lateRate = 0;
        bool foundEchoes = false;
        probing = rate;
        for (const PortProbe& p : prober.round(left, rate, probe, wait)) {
            Json pj = p.result == "no-open" || p.result == "rate-refused" ? Json::object() : Result::FrameJson(p.ex);
            pj["port"] = p.port;
            pj["rate"] = rate;
            pj["result"] = p.result;
            if (p.result == "no-open") pj["reason"] = SioErrorText(p.openError);
            else next.push_back(p.port);   // a rate the port refuses says nothing about the port
            const int judged = p.result == "ok" ? judgeProbeAnswer(p.ex, rate, pj) : -1;
            probes.append(pj);
            noteEchoingPort(echoing, p.ex, p.port);
            if (judged > 0 && latePort == 0) {
                latePort = p.port;
                lateRate = judged;
            }
            if (judged == 0 && foundPort == 0) {
                foundPort = p.port;
                foundEchoes = !p.ex.echo.empty();
            }
            if (hint.empty() && p.ex.writeError == 0 && !p.ex.reply.empty()) hint = brokenReplyHint(p.ex);
        }
        if (foundPort == 0 && latePort != 0 && confirmNamedRate(latePort, rate, lateRate, probes, foundEchoes)) {
            foundPort = latePort;
            rate = lateRate;
        }
        if (foundPort != 0) {
            m_r["probes"] = probes;
            reportEchoingPorts(echoing);
            reportFound(foundPort, rate, foundEchoes);
            return m_r.exitCode();
        }
        left = next;
    }
    m_r["probes"] = probes;
    reportEchoingPorts(echoing);
    m_r["found"] = false;
    return m_r.fail(ExitModule, "no module found on the ports scanned" + hint);
}

int Session::judgeProbeAnswer(const Exchange& ex, int rate, Json& pj) const {
    const int named = namedRate(ex);
    if (named == rate) return 0;
    if (named == 0) {
        pj["result"] = "bad-value";
        pj["reason"] = ImpossibleValue(ex.request, ex.reply);
        return -1;
    }
    pj["result"] = "other-rate";
    pj["named_rate"] = named;
    return named;
}

bool Session::confirmNamedRate(int port, int rate, int named, Json& probes, bool& echoes) {
    const ByteArray probe = request(Command::Probe);
    const std::string name = "COM" + std::to_string(port);
    m_r.say(name + ": the answer at " + std::to_string(rate) + " bit/s names " + std::to_string(named) +
            " bit/s (a slow module's late answer to the probe before); one more probe at " + std::to_string(named) +
            " bit/s");
    Json pj = Json::object();
    pj["port"] = port;
    pj["rate"] = named;
    const int rc = m_link.open(port, named, name);
    if (rc != 0) {
        pj["result"] = rc == CtlLink::kRateRefused ? "rate-refused" : "no-open";
        probes.append(pj);
        return false;
    }
    m_link.expectQuietLine(CtlLink::DefaultTimeoutMs(probe, named) + netAllowance());
    const Exchange ex = m_link.transact(probe, probeWait(probe, named) + (m_o.timeoutMs > 0 ? 0 : kLateAnswerMs));
    m_link.close();
    Json f = Result::FrameJson(ex);
    f["port"] = port;
    f["rate"] = named;
    f["confirms"] = rate;
    const bool confirmed = ex.ok() && judgeProbeAnswer(ex, named, f) == 0;
    probes.append(f);
    echoes = echoes || !ex.echo.empty();
    if (!confirmed) m_r.say(name + ": not confirmed at " + std::to_string(named) + " bit/s; the scan goes on");
    return confirmed;
}

// The window's search: one port after another, on each every rate from 300 up.
int Session::scanPortsSequential(const std::vector<int>& ports) {
    const SearchPlan plan(ports);
    const ByteArray probe = request(Command::Probe);
    Json probes = Json::array();
    bool found = false;
    std::vector<int> echoing;   // ports whose adapter echoed the probe
    SearchPlan::Cursor at;
    while (!found && plan.next(at)) {
        const int port = at.port;
        const int rate = SearchPlan::rate(at);
        const std::string dev = m_t.io->deviceName(port);
        Json pj = Json::object();
        pj["port"] = port;
        pj["rate"] = rate;
        const std::string name = "probe COM" + std::to_string(port) + " at " + std::to_string(rate) + " bit/s";
        const int rc = m_link.open(port, rate);
        if (rc == CtlLink::kRateRefused) {
            // Says nothing about the port: go on with its next rate.
            pj["result"] = "rate-refused";
            probes.append(pj);
            if (m_o.trace) traceLine(name + ": the port cannot run at this rate, next rate");
            continue;
        }
        if (rc != 0) {
            pj["result"] = "no-open";
            pj["reason"] = SioErrorText(rc);
            probes.append(pj);
            if (m_o.trace) traceLine(name + ": does not open (" + SioErrorText(rc) + "), next port");
            plan.leavePort(at);   // the remaining rates of a port that does not open are skipped
            continue;
        }
        const int await = SearchPlan::AwaitTime(static_cast<int>(probe.size()), rate);
        const Exchange ex = m_link.transact(probe, await);
        m_link.close();
        pj["result"] = StatusName(ex.verdict.status);
        pj["tx"] = hex(ex.request);
        pj["rx"] = hex(ex.reply);
        if (!ex.echo.empty()) pj["echo"] = hex(ex.echo);
        pj["ms"] = (ex.doneMs - ex.sentMs);
        const int judged = ex.ok() ? judgeProbeAnswer(ex, rate, pj) : -1;
        probes.append(pj);
        bool echoes = !ex.echo.empty();
        noteEchoingPort(echoing, ex, port);
        if (judged > 0 && confirmNamedRate(port, rate, judged, probes, echoes)) {
            found = true;
            reportFound(port, judged, echoes);
        } else if (judged == 0) {
            found = true;
            if (m_o.trace) traceLine(name + ": answered");
            reportFound(port, rate, echoes);
        } else if (m_o.trace) {
            traceLine(name + ": " +
                      (ex.verdict.status == ReplyStatus::NoReply ? "no answer within " + std::to_string(await) + " ms"
                                                                 : "answer not accepted (" + ex.verdict.reason + ")"));
        }
    }
    m_r["probes"] = probes;
    reportEchoingPorts(echoing);
    if (!found) {
        m_r["found"] = false;
        return m_r.fail(ExitModule, "no module found on the ports scanned");
    }
    return m_r.exitCode();
}

// watch [--interval MS] [--duration S | --count N]: a line per change as it is seen.
int Session::cmdWatch() {
    m_streamed = true;   // JSON Lines, never a document: a port that does not open is one line on the error stream
    if (!m_o.args.empty()) return usageError();
    if (!needPort() || !openPort(m_o.baud)) return m_r.exitCode();
    WatchOptions w;
    w.intervalMs = m_o.intervalMs;
    w.durationMs = 1000L * m_o.durationS;
    w.count = m_o.count;
    w.json = m_o.json;
    w.station = m_o.station;
    w.rate = m_link.rate();
    w.timeoutFor = [this](const ByteArray& request) { return timeoutFor(request, m_link.rate()); };
    w.stop = m_t.stop;
    // The link's clock is monotonic; the lines show the local time it stands for.
    const std::int64_t wallAtStart = EpochMs() - m_clock.nowMs();
    const WatchResult r =
        RunWatch(m_link, m_clock, w, *m_out, [wallAtStart](std::int64_t ms) { return ClockTextAt(wallAtStart + ms); });
    return r.exit == 0 ? m_r.exitCode() : m_r.fail(r.exit, r.error);
}

// test [--loopback] [--report FILE]
int Session::cmdTest() {
    if (!m_o.args.empty()) return usageError();
    // Before any relay is switched.
    if (const std::string problem = m_o.reportFile.empty() ? "" : ReportWritable(m_o.reportFile); !problem.empty())
        return m_r.fail(ExitUsage, ReportError(m_o.reportFile, problem));
    CheckReport rep;
    if (!checkModule(rep)) return m_r.exitCode();
    if (!m_o.reportFile.empty() && !writeCheckReport(rep)) return m_r.exitCode();
    if (!rep.answers) return m_r.fail(ExitModule, "module check FAIL on " + portName() + ": " + firstReadProblem(rep));
    if (!rep.pass) return m_r.fail(ExitModule, "module check FAIL");
    return m_r.exitCode();
}

// The module check without its report file; false when the port does not open.
bool Session::checkModule(CheckReport& rep) {
    if (!needPort() || !openPort(m_o.baud)) return false;
    describeTarget();
    m_r["loopback"] = m_o.loopback;
    rep.port = portName();
    rep.device = m_t.io->deviceName(m_t.port);
    rep.rate = m_link.rate();
    rep.started = IsoTimeText();
    m_r["time"] = rep.started;

    checkStep(rep, "module", "read station address", Command::ReadStationAddress, -2);
    CheckStep& first = rep.steps.back();
    first.expected = "an answer";
    first.pass = first.ex.ok();
    rep.answers = first.ex.ok();
    if (first.ex.verdict.status == ReplyStatus::Exception) m_r.setException(first.ex.verdict.exceptionCode);
    if (rep.answers) {
        rep.station = ReplyRegister(first.ex.reply, 0);
        first.got = std::to_string(rep.station);
        checkChannels(rep);
    }
    judgeChannels(rep);
    m_link.close();
    return true;
}

ModuleCheck CheckModule(const Options& o, const Target& t, CtlClock& clock) {
    Session s(o, t, clock, SysPaths());
    ModuleCheck m;
    m.opened = s.checkModule(m.report);
    m.fields = s.result().fields();
    m.lines = s.result().lines();
    m.error = s.result().error();
    return m;
}

// One request of the module check; the step passes when the answer is right
// and, for reads, the value is the expected one.
// expect: -1 a write, -2 any of 0/1, else 0 or 1.
void Session::checkStep(CheckReport& rep, const std::string& channel, const std::string& action, Command c,
                        int expect) {
    CheckStep s;
    s.channel = channel;
    s.action = action;
    s.time = IsoTimeText();
    const ByteArray frame = request(c);
    s.ex = m_link.transact(frame, timeoutFor(frame, m_link.rate()));
    noteEcho(s.ex);
    if (expect == -1) {
        s.expected = "echo";
        s.pass = s.ex.ok();
        s.got = s.ex.ok() ? "echo" : s.ex.verdict.reason;
    } else {
        s.expected = expect == -2 ? "0 or 1" : onOff(expect == 1);
        if (!s.ex.ok()) {
            s.got = s.ex.verdict.reason;
        } else {
            const std::uint16_t v = ReplyRegister(s.ex.reply, 0);
            s.got = v <= 1 ? onOff(v == 1) : std::to_string(v);
            s.pass = expect == -2 ? v <= 1 : v == static_cast<std::uint16_t>(expect);
        }
    }
    rep.steps.push_back(s);
}

// Every relay switched on and off and read back; the inputs read, or with the
// loopback wiring read against relays 1 to 4.
void Session::checkChannels(CheckReport& rep) {
    for (int r = 1; r <= 6; ++r) {
        const std::string ch = "relay " + std::to_string(r);
        const std::string in = "input " + std::to_string(r);
        const bool wired = m_o.loopback && r <= 4;
        for (bool on : {true, false}) {
            checkStep(rep, ch, std::string("switch ") + onOff(on), relayCommand(r, on), -1);
            checkStep(rep, ch, "read back", readRelayCommand(r), on ? 1 : 0);
            if (wired)
                checkStep(rep, in, std::string("read with relay ") + std::to_string(r) + " " + onOff(on),
                          readInputCommand(r), on ? 1 : 0);
        }
    }
    if (!m_o.loopback) {
        for (int i = 1; i <= 4; ++i) checkStep(rep, "input " + std::to_string(i), "read", readInputCommand(i), -2);
    }
}

// A verdict per channel and for the module, as lines and fields.
void Session::judgeChannels(CheckReport& rep) {
    std::vector<std::string> channels;
    for (int r = 1; r <= 6; ++r) channels.push_back("relay " + std::to_string(r));
    for (int i = 1; i <= 4; ++i) channels.push_back("input " + std::to_string(i));
    rep.pass = rep.answers;
    Json verdicts = Json::object();
    m_r.say("module " + portName() + " (" + rep.device + ") at " + std::to_string(rep.rate) + " bit/s" +
            (rep.answers ? ", station address " + std::to_string(rep.station) : ", " + firstReadProblem(rep)));
    for (const auto& ch : channels) {
        bool pass = rep.answers;
        std::string why;
        for (const auto& s : rep.steps) {
            if (s.channel == ch && !s.pass) {
                pass = false;
                if (why.empty()) why = s.action + ": expected " + s.expected + ", got " + s.got;
            }
        }
        if (!rep.answers) why = firstReadProblem(rep);
        verdicts[ch] = pass ? "PASS" : "FAIL";
        rep.pass = rep.pass && pass;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%-8s", ch.c_str());
        m_r.say(std::string(buf) + "  " + (pass ? "PASS" : "FAIL") + (why.empty() ? "" : "  " + why));
    }
    m_r.say(std::string("verdict   ") + (rep.pass ? "PASS" : "FAIL"));
    m_r["station_address"] = rep.answers ? Json(rep.station) : Json();
    m_r["channels"] = verdicts;
    m_r["verdict"] = rep.pass ? "PASS" : "FAIL";
    Json steps = Json::array();
    for (const auto& s : rep.steps) {
        Json o = Result::FrameJson(s.ex);
        o["channel"] = s.channel;
        o["step"] = s.action;
        o["expected"] = s.expected;
        o["got"] = s.got;
        o["pass"] = s.pass;
        o["time"] = s.time;
        steps.append(o);
    }
    m_r["steps"] = steps;
}

std::string Session::firstReadProblem(const CheckReport& rep) {
    const ReplyVerdict& v = rep.steps.front().ex.verdict;
    if (v.status == ReplyStatus::NoReply) return "module does not answer";
    if (v.status == ReplyStatus::Exception) return "the module answered " + v.reason;
    return "wrong answer (" + v.reason + ")";
}

bool Session::writeCheckReport(const CheckReport& rep) {
    const std::string problem = WriteReport(m_o.reportFile, rep, m_r.fields());
    if (!problem.empty()) {
        m_r.fail(ExitUsage, ReportError(m_o.reportFile, problem));
        return false;
    }
    m_r["report"] = m_o.reportFile;
    return true;
}

// The commands, in the order of the help text.
const std::vector<CommandSpec>& Commands() {
    static const std::vector<CommandSpec> table = {
        {"ports", "ports", "", "the port table: devices, USB details, whether each opens", &Session::cmdPorts},
        {"relay", "relay N on|off|get", "(N = 1 to 6)", "relay N (1..6)", &Session::cmdRelay},
        {"relays", "relays on|off|get", "", "all six relays", &Session::cmdRelays},
        {"input", "input N|all", "(N = 1 to 4)", "input N (1..4), or all four", &Session::cmdInput},
        {"address", "address [A]", "(A = 0 to 65535)", "read, or set (0..65535) and confirm, the station address",
         &Session::cmdAddress},
        {"baud", "baud [RATE]", "", "read, or set and confirm at the new rate, the module's rate", &Session::cmdBaud},
        {"scan", "scan [--ports|--stations LIST]", "", "find the module on ports, or the stations on --port",
         &Session::cmdScan},
        {"test", "test [--loopback] [--report FILE]", "", "check every relay and input (FILE: .csv or .json)",
         &Session::cmdTest},
        {"watch", "watch [--interval MS] [--duration S|--count N]", "", "a line per change of inputs and relays",
         &Session::cmdWatch},
    };
    return table;
}

const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& c : Commands()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

std::string UsageLine(const CommandSpec& c) {
    return std::string("usage: ") + c.syntax + (c.note[0] ? std::string(" ") + c.note : std::string());
}

int Run(const Options& o, const Target& t, CtlClock& clock, std::ostream& out, std::ostream& err,
        const SysPaths& paths) {
    Session s(o, t, clock, paths);
    return s.run(out, err);
}

}   // namespace ctl
