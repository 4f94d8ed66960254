#include "CtlCheck.h"

#include "CtlReport.h"
#include "TimeText.h"

#include <algorithm>
#include <csignal>

namespace ctl {

std::string SignalName(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP: return "SIGHUP";
#endif
    default: return "signal " + std::to_string(sig);
    }
}

// test [--loopback] [--report FILE]
int CheckCommand::run() {
    if (!m_o.args.empty()) return usageError();
    // Before any relay is switched.
    FileOut::Destination report(m_o.reportFile);
    if (const std::string problem = m_o.reportFile.empty() ? "" : ReportWritable(report); !problem.empty())
        return m_r.fail(ExitUsage, ReportError(m_o.reportFile, problem));
    CheckReport rep;
    if (!checkModule(rep)) return m_r.exitCode();
    if (m_interruptedBy != 0) {
        if (!m_o.reportFile.empty()) writeCheckReport(report, rep);
        return m_r.fail(128 + m_interruptedBy, "module check interrupted by " + SignalName(m_interruptedBy) + " on " +
                                                   portName() + m_restored);
    }
    if (!m_o.reportFile.empty() && !writeCheckReport(report, rep)) return m_r.exitCode();
    if (!rep.answers)
        return m_r.fail(ExitModule, "module check FAIL on " + portName() + ": " + firstReadProblem(rep) +
                                        (rep.steps.front().ex.verdict.status == ReplyStatus::NoReply ? scanHint() : ""));
    if (!rep.pass) return m_r.fail(ExitModule, "module check FAIL");
    return m_r.exitCode();
}

// The module check without its report file; false when the port does not open.
bool CheckCommand::checkModule(CheckReport& rep) {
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
        rep.station = first.ex.value(0);
        first.got = std::to_string(rep.station);
        checkChannels(rep);
    }
    judgeChannels(rep);
    m_link.close();
    return true;
}

ModuleCheck CheckModule(const Options& o, const Target& t, CtlClock& clock) {
    SessionCore core(o, t, clock, SysPaths());
    CheckCommand check(core);
    ModuleCheck m;
    m.opened = check.checkModule(m.report);
    m.fields = core.m_r.fields();
    m.lines = core.m_r.lines();
    m.error = core.m_r.error();
    m.interruptedBy = check.interruptedBy();
    m.restored = check.restored();
    return m;
}

// One request of the module check; the step passes when the answer is right
// and, for reads, the value is the expected one.
// expect: -1 a write, -2 any of 0/1, else 0 or 1.
void CheckCommand::checkStep(CheckReport& rep, const std::string& channel, const std::string& action, Command c,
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
            const std::uint16_t v = s.ex.value(0);
            s.got = v <= 1 ? onOff(v == 1) : std::to_string(v);
            s.pass = expect == -2 ? v <= 1 : v == static_cast<std::uint16_t>(expect);
        }
    }
    rep.steps.push_back(s);
}

// Every relay switched on and off and read back; the inputs read, or with the
// loopback wiring read against relays 1 to 4. Stops at the next step when the
// user interrupts, and switches back what it switched.
void CheckCommand::checkChannels(CheckReport& rep) {
    // Each relay's state before the check switched it: -1 unknown, 0 off, 1 on.
    std::vector<int> found;
    for (int r = 1; r <= 6 && !interrupted(); ++r) {
        const std::string ch = "relay " + std::to_string(r);
        const std::string in = "input " + std::to_string(r);
        const bool wired = m_o.loopback && r <= 4;
        found.push_back(relayState(r));
        for (bool on : {true, false}) {
            if (interrupted()) break;
            checkStep(rep, ch, std::string("switch ") + onOff(on), relayCommand(r, on), -1);
            if (interrupted()) break;
            checkStep(rep, ch, "read back", readRelayCommand(r), on ? 1 : 0);
            if (wired && !interrupted())
                checkStep(rep, in, std::string("read with relay ") + std::to_string(r) + " " + onOff(on),
                          readInputCommand(r), on ? 1 : 0);
        }
    }
    if (!m_o.loopback) {
        for (int i = 1; i <= 4 && !interrupted(); ++i)
            checkStep(rep, "input " + std::to_string(i), "read", readInputCommand(i), -2);
    }
    if (!interrupted()) return;
    m_interruptedBy = static_cast<int>(*m_t.stop);
    restoreRelays(found);
    CheckStep s;
    s.channel = "module";
    s.action = "interrupted";
    s.expected = "the whole check";
    s.got = SignalName(m_interruptedBy);
    s.time = IsoTimeText();
    rep.steps.push_back(s);
    m_r["interrupted"] = SignalName(m_interruptedBy);
}

// A relay's state read before the check switches it; -1 when not known.
int CheckCommand::relayState(int r) {
    const ByteArray frame = request(readRelayCommand(r));
    const Exchange ex = m_link.transact(frame, timeoutFor(frame, m_link.rate()));
    noteEcho(ex);
    if (!ex.ok() || !ex.impossible().empty()) return -1;
    return ex.value(0) != 0 ? 1 : 0;
}

// Switches each relay the check switched back to the state found (off when
// that was not known); m_restored says what was confirmed and what was not.
void CheckCommand::restoreRelays(const std::vector<int>& found) {
    std::string done, failed;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const int r = static_cast<int>(i) + 1;
        const bool on = found[i] == 1;
        const ByteArray frame = request(relayCommand(r, on));
        const Exchange ex = m_link.transact(frame, timeoutFor(frame, m_link.rate()));
        std::string& list = ex.ok() && !ex.onlyOwnCopy ? done : failed;
        list += (list.empty() ? "" : ", ") + std::to_string(r) + " " + onOff(on);
    }
    m_restored = (done.empty() ? "" : "; relays switched back: " + done) +
                 (failed.empty() ? "" : "; not confirmed switched back: " + failed);
}

// A verdict per channel and for the module, as lines and fields.
void CheckCommand::judgeChannels(CheckReport& rep) {
    std::vector<std::string> channels;
    for (int r = 1; r <= 6; ++r) channels.push_back("relay " + std::to_string(r));
    for (int i = 1; i <= 4; ++i) channels.push_back("input " + std::to_string(i));
    rep.pass = rep.answers;
    Json verdicts = Json::object();
    m_r.say("module " + portName() + (rep.device.empty() || rep.device == portName() ? "" : " (" + rep.device + ")") +
            " at " + std::to_string(rep.rate) + " bit/s" +
            (rep.answers ? ", station address " + std::to_string(rep.station) : ", " + firstReadProblem(rep)));
    for (const auto& ch : channels) {
        // An interrupted check judges the channels it reached.
        if (m_interruptedBy != 0 && std::none_of(rep.steps.begin(), rep.steps.end(),
                                                 [&ch](const CheckStep& s) { return s.channel == ch; }))
            continue;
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
    if (m_interruptedBy != 0) {
        rep.pass = false;
        m_r.say("interrupted by " + SignalName(m_interruptedBy));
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

std::string CheckCommand::firstReadProblem(const CheckReport& rep) {
    const ReplyVerdict& v = rep.steps.front().ex.verdict;
    if (v.status == ReplyStatus::NoReply) return "module does not answer";
    if (v.status == ReplyStatus::Exception) return "the module answered " + v.reason;
    return "wrong answer (" + v.reason + ")";
}

bool CheckCommand::writeCheckReport(FileOut::Destination& to, const CheckReport& rep) {
    const std::string problem = WriteReport(to, rep, m_r.fields());
    if (!problem.empty()) {
        m_r.fail(ExitUsage, ReportError(m_o.reportFile, problem));
        return false;
    }
    m_r["report"] = m_o.reportFile;
    return true;
}

}   // namespace ctl
