/*
 * Runs the module check and turns its outcome into lines, fields, an optional report file and an
 * exit code. run() tests the report's destination, calls checkModule(), then writes the report and
 * picks the exit code; CheckModule() goes the same way for a caller that wants the results as
 * values and no report file. checkModule() opens the port, runs a ModuleCheck, copies its results
 * into the CheckReport and has judgeChannels() judge them. It also sets m_interruptedBy and
 * m_restored, so these mean something only after it has returned.
 */
#include "CtlCheck.h"

#include "CtlReport.h"
#include "TimeText.h"

#include <algorithm>
#include <csignal>

namespace ctl {

// A signal without a case here keeps its number: 10 gives "signal 10".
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

// test [--loopback [MAP]] [--report FILE] [--operator TEXT]
int CheckCommand::run() {
    if (!m_o.args.empty()) return usageError();
    // Before any relay is switched.
    FileOut::Destination report(m_o.reportFile);
    if (const std::string problem = m_o.reportFile.empty() ? "" : ReportWritable(report); !problem.empty())
        return m_r.fail(ExitUsage, ReportError(m_o.reportFile, problem));
    CheckReport rep;
    if (!checkModule(rep)) return m_r.exitCode();
    // An interrupted check still leaves its report. The exit code is 128 plus the signal, as
    // shells do it: SIGINT, 2, gives 130.
    if (m_interruptedBy != 0) {
        if (!m_o.reportFile.empty()) writeCheckReport(report, rep);
        return m_r.fail(128 + m_interruptedBy, "module check interrupted by " + SignalName(m_interruptedBy) + " on " +
                                                   portName() + m_restored);
    }
    // Written before the verdict is looked at, so a module that fails or does not answer gets its
    // report too.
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
    Wiring wiring;
    std::string why;
    // Without a map the default wiring goes through the same parser as a given one.
    if (m_o.loopback && !ParseWiring(m_o.wiring.empty() ? Wiring::Default().text() : m_o.wiring, wiring, why)) {
        m_r.fail(ExitUsage, "--loopback: " + why);   // ParseArgs refuses it first: nothing is sent
        return false;
    }
    if (m_o.loopback) m_r["wiring"] = wiring.text();
    rep.wiring = m_o.loopback ? wiring.text() : std::string();
    rep.operatorName = m_o.operatorName;
    rep.port = portName();
    rep.device = m_t.io->deviceName(m_t.port);
    rep.rate = m_link.rate();
    rep.started = IsoTimeText();
    m_r["time"] = rep.started;
    ModuleCheck check = m_o.loopback ? ModuleCheck(wiring, static_cast<std::uint8_t>(m_station))
                                     : ModuleCheck(false, static_cast<std::uint8_t>(m_station));
    m_interruptedBy = runCheck(check);
    rep.steps = check.steps();
    rep.answers = check.answers();
    rep.station = check.station();
    if (!rep.steps.empty() && rep.steps.front().ex.verdict.status == ReplyStatus::Exception)
        m_r.setException(rep.steps.front().ex.verdict.exceptionCode);
    if (check.interrupted()) {
        m_restored = check.restored();
        m_r["interrupted"] = SignalName(m_interruptedBy);
    }
    // Needs the steps, the answer, the station and m_interruptedBy set above.
    judgeChannels(rep, check);
    m_link.close();
    // True also for a module that failed or an interrupted check: the verdict is in rep.pass.
    return true;
}

// Runs on a session core of its own and copies the fields, lines and error out before that core
// ends.
ModuleCheckResult CheckModule(const Options& o, const Target& t, CtlClock& clock) {
    SessionCore core(o, t, clock, SysPaths());
    CheckCommand check(core);
    ModuleCheckResult m;
    m.opened = check.checkModule(m.report);
    m.fields = core.m_r.fields();
    m.lines = core.m_r.lines();
    m.error = core.m_r.error();
    m.interruptedBy = check.interruptedBy();
    m.restored = check.restored();
    return m;
}

// A verdict per channel and for the module, as lines and fields.
void CheckCommand::judgeChannels(CheckReport& rep, const ModuleCheck& check) {
    m_r.say("module " + portName() + (rep.device.empty() || rep.device == portName() ? "" : " (" + rep.device + ")") +
            " at " + std::to_string(rep.rate) + " bit/s" +
            (rep.answers ? ", station address " + std::to_string(rep.station) : ", " + firstReadProblem(rep)));
    // Starting from the answer makes a silent module fail even when there is no channel verdict to
    // fail it.
    rep.pass = rep.answers;
    Json verdicts = Json::object();
    for (const ChannelVerdict& v : check.verdicts()) {
        verdicts[v.channel] = v.pass ? "PASS" : "FAIL";
        rep.pass = rep.pass && v.pass;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%-8s", v.channel.c_str());
        m_r.say(std::string(buf) + "  " + (v.pass ? "PASS" : "FAIL") + (v.why.empty() ? "" : "  " + v.why));
    }
    // An interruption overrides the channels: those judged so far may all have passed.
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

bool CheckCommand::writeCheckReport(FileOut::Destination& to, const CheckReport& rep) {
    // The fields go into the report as they are now; "report" itself is added after a successful
    // write, so the file does not contain it.
    const std::string problem = WriteReport(to, rep, m_r.fields());
    if (!problem.empty()) {
        m_r.fail(ExitUsage, ReportError(m_o.reportFile, problem));
        return false;
    }
    m_r["report"] = m_o.reportFile;
    return true;
}

}   // namespace ctl
