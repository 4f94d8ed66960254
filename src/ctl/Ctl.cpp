#include "CtlSession.h"

#include "CtlCheck.h"
#include "CtlLine.h"
#include "ModuleCheck.h"
#include "CtlScanCommand.h"
#include "PortsInfo.h"

namespace ctl {

int Session::run(std::ostream& out, std::ostream& err) {
    m_err = &err;
    m_out = &out;
    if (m_o.trace) m_link.setTrace([this](const std::string& line) { traceLine(line); });
    m_link.setEchoMode(m_t.gateway ? EchoMode::None : m_o.echo ? EchoMode::Expected : EchoMode::Detect);
    if (m_t.gateway) {
        // The transaction id tells a late answer from the current one: no quiet line to wait for.
        m_link.setSettleAfterFailure(false);
        // Its port layer hands up each answer as station and PDU, without a CRC.
        m_link.setFraming(Framing::Mbap);
        if (m_o.trace) m_t.gateway->setTrace([this](const std::string& line) { traceLine(line); });
    }
    if (const CommandSpec* c = FindCommand(m_o.command)) (this->*(c->run))();
    else m_r.fail(ExitUsage, "unknown command " + m_o.command + " (tq38ctl --help)");
    m_link.close();
    return m_r.render(out, err, m_o.json && !m_streamed);
}

bool SessionCore::needPort() {
    if (m_t.port > 0) return true;
    m_r.fail(ExitUsage, m_o.command + ": no port given (--port COMn or --port /dev/ttyUSB0)");
    return false;
}

void SessionCore::describeTarget(bool station) {
    m_r["port"] = portName();
    m_r["device"] = m_t.io->deviceName(m_t.port);
    m_r["rate"] = m_link.rate();
    if (station) m_r["station"] = m_o.station;
}

bool SessionCore::openPort(int rate) {
    bool lasting = false;
    const std::string why = tryOpenPort(rate, lasting);
    if (why.empty()) return true;
    m_r.fail(ExitUsage, why);
    return false;
}

std::string SessionCore::tryOpenPort(int rate, bool& lasting) {
    lasting = false;
    const int rc = m_link.open(m_t.port, rate, portName());
    if (rc == 0) {
        // The first open of the run: a late answer meant for an earlier program may still come.
        // A gateway's transaction id tells it from the answer awaited.
        if (!m_opened && !m_t.gateway) m_link.expectQuietLine(quietAtOpen());
        m_opened = true;
        return std::string();
    }
    if (rc == CtlLink::kRateRefused) {
        lasting = true;
        return portName() + ": the port cannot run at " + std::to_string(rate) + " bit/s";
    }
    if (m_t.gateway)
        return portName() + ": cannot connect (" + (m_t.connectError ? m_t.connectError() : "") +
               "); fix: check the gateway's address and port (Modbus TCP: 502), that it is on "
               "and reachable, and that it takes another client";
    if (m_t.network)
        return portName() + ": cannot connect (" + (m_t.connectError ? m_t.connectError() : "") +
               "); fix: check the device server's address and port, that it is on and "
               "reachable, and that it runs in TCP server (raw) mode";
    std::string problem, fix;
    const std::string dev = m_t.io->deviceName(m_t.port);
    DescribeOpenError(rc, dev, problem, fix);
    return portName() + (dev.empty() || dev == portName() ? "" : " (" + dev + ")") + " does not open: " + problem +
           "; fix: " + fix;
}

Exchange SessionCore::ask(const ByteArray& request) {
    Exchange ex = m_link.transact(request, timeoutFor(request, m_link.rate()));
    m_r.addFrame(ex);
    noteEcho(ex);
    return ex;
}

bool SessionCore::accepted(const Exchange& ex, const std::string& what) {
    if (ex.ok()) {
        const std::string impossible = ex.impossible();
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
std::string SessionCore::brokenReplyHint(const Exchange& ex) const {
    // On a serial line only: a gateway takes each module's answer whole.
    if (m_station != 0 || ex.framing != Framing::Rtu ||
        !LooksLikeOverlappingAnswers(ex.request, ex.reply, ex.verdict.status))
        return "";
    return "; several modules may be answering station 0: find their addresses with "
           "\"tq38ctl --port " +
           portName() + " scan --stations 1-247\" and address one with --station N";
}

bool SessionCore::readValue(Command c, const std::string& what, std::uint16_t& value) {
    const Exchange ex = ask(request(c));
    if (!accepted(ex, what)) return false;
    value = ex.value(0);
    return true;
}

bool SessionCore::readBit(Command c, const std::string& what, bool& on) {
    std::uint16_t v = 0;
    if (!readValue(c, what, v)) return false;   // a value other than 0 or 1 is a bad answer
    on = v == 1;
    return true;
}

bool SessionCore::write(const ByteArray& request, const std::string& what, Command learnBy) {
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

int Session::cmdScan() { return ScanCommand(*this).run(); }

int Session::cmdTest() { return CheckCommand(*this).run(); }
int Session::cmdLine() { return LineCommand(*this).run(); }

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
        {"test", "test [--loopback [MAP]] [--report FILE]", "",
         "check every relay and input (FILE: .csv, or .json: a certificate)",
         &Session::cmdTest},
        {"line", "line --plan FILE", "", "set up modules one after another from a plan, a certificate each",
         &Session::cmdLine},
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

int SessionCore::runCheck(ModuleCheck& check) {
    int stop = 0;
    while (!check.done()) {
        if (m_t.stop && *m_t.stop != 0 && !check.interrupted() && stop == 0) {
            stop = static_cast<int>(*m_t.stop);
            check.interrupt(SignalName(stop));
        }
        if (check.done()) break;
        const std::string time = IsoTimeText();
        const ByteArray& request = check.nextRequest();
        const Exchange ex = m_link.transact(request, timeoutFor(request, m_link.rate()));
        noteEcho(ex);
        check.answer(ex, time);
    }
    return check.interrupted() ? stop : 0;   // one that ended at its first read was not interrupted
}

}   // namespace ctl
