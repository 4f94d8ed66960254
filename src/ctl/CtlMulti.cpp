// test over several ports: one thread per module, each with its own port
// layer and link; the verdicts gathered into one result and one report.
#include "Ctl.h"

#include "TimeText.h"

#include <algorithm>
#include <functional>

#ifdef _WIN32
#include <windows.h>   // MinGW's win32 thread model has no std::thread
#else
#include <thread>
#endif

namespace ctl {

namespace {

// One port's check, run on its own thread. A port that cannot be opened
// gets a check that did not open.
ModuleCheckResult checkOne(const Options& o, const LayerFactory& layers, const std::string& port,
                     const volatile std::sig_atomic_t* stop) {
    int number = 0;
    std::unique_ptr<PortLayer> io = layers(port, number);
    if (!io) {
        ModuleCheckResult m;
        m.error = port + ": not a port (COMn or a device path)";
        return m;
    }
    Target t;
    t.io = io.get();
    t.port = number;
    t.label = port;
    t.stop = stop;
    SystemClock clock;
    return CheckModule(o, t, clock);
}

// The report of a module whose port did not open: no answer, one step saying why.
CheckReport notOpened(const Options& o, const std::string& port, const std::string& error) {
    CheckReport rep;
    rep.port = port;
    rep.rate = o.baud;
    rep.started = IsoTimeText();
    CheckStep s;
    s.channel = "module";
    s.action = "open the port";
    s.expected = "opens";
    s.got = error;
    s.time = rep.started;
    rep.steps.push_back(s);
    return rep;
}

// The signal that interrupted the checks, 0 when none did: one that a check
// noticed, or one that came while a check could no longer notice it.
int interruptedBy(const std::vector<ModuleCheckResult>& checks, const volatile std::sig_atomic_t* stop) {
    for (const ModuleCheckResult& m : checks)
        if (m.interruptedBy != 0) return m.interruptedBy;
    return stop ? static_cast<int>(*stop) : 0;
}

// The result of all checks: a section per port, the summary naming the failing
// ones; when interrupted, what each check switched back.
int render(const Options& o, FileOut::Destination& report, const std::vector<ModuleCheckResult>& checks, int interrupted,
           std::ostream& out, std::ostream& err) {
    Result r("test");
    std::string stopped;   // the ports whose check was interrupted
    Json modules = Json::array();
    Json failing = Json::array();
    std::string failed;
    std::size_t failures = 0;
    std::vector<CheckReport> reports;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const ModuleCheckResult& m = checks[i];
        const bool pass = m.opened && m.report.pass;
        Json section = m.fields;
        section["port"] = o.testPorts[i];
        section["verdict"] = pass ? "PASS" : "FAIL";
        if (!m.error.empty()) section["error"] = m.error;
        modules.append(section);
        r.say("== " + o.testPorts[i]);
        for (const std::string& line : m.lines) r.say(line);
        if (!m.opened) r.say("verdict   FAIL  " + m.error);
        if (m.interruptedBy != 0) {
            stopped += (stopped.empty() ? "" : ", ") + o.testPorts[i];
            // "; relays switched back: ...; not confirmed switched back: ..." as lines
            for (std::size_t at = 0; at < m.restored.size();) {
                const std::size_t next = std::min(m.restored.find("; ", at + 2), m.restored.size());
                r.say(m.restored.substr(at + 2, next - at - 2));
                at = next;
            }
        }
        reports.push_back(m.opened ? m.report : notOpened(o, o.testPorts[i], m.error));
        if (!pass) {
            failing.append(o.testPorts[i]);
            ++failures;
            failed += (failed.empty() ? "" : ", ") + o.testPorts[i];
        }
    }
    r["modules"] = modules;
    r["failing"] = failing;
    r["verdict"] = failed.empty() ? "PASS" : "FAIL";
    r.say("modules: " + std::to_string(checks.size() - failures) + " of " + std::to_string(checks.size()) + " PASS" +
          (failed.empty() ? "" : "; FAIL: " + failed));
    if (!o.reportFile.empty()) {
        const std::string problem = WriteReport(report, reports, r.fields());
        if (!problem.empty()) r.fail(ExitUsage, ReportError(o.reportFile, problem));
        else r["report"] = o.reportFile;
    }
    if (interrupted != 0) {
        r["interrupted"] = SignalName(interrupted);
        r.fail(128 + interrupted, "module check interrupted by " + SignalName(interrupted) +
                                      (stopped.empty() ? "" : " on " + stopped));
    }
    if (!failed.empty()) r.fail(ExitModule, "module check FAIL on " + failed);
    return r.render(out, err, o.json);
}

// Runs every job on a thread of its own and waits for all.
void runAtOnce(std::vector<std::function<void()>>& jobs) {
#ifdef _WIN32
    std::vector<HANDLE> threads;
    for (std::function<void()>& job : jobs) {
        const auto start = [](LPVOID arg) -> DWORD {
            (*static_cast<std::function<void()>*>(arg))();
            return 0;
        };
        HANDLE h = CreateThread(nullptr, 0, start, &job, 0, nullptr);
        if (h) threads.push_back(h);
        else job();   // no thread to be had: the check runs here
    }
    for (HANDLE h : threads) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
#else
    std::vector<std::thread> threads;
    for (std::function<void()>& job : jobs) threads.emplace_back(job);
    for (std::thread& t : threads) t.join();
#endif
}

}   // namespace

int RunMultiTest(const Options& o, const LayerFactory& layers, std::ostream& out, std::ostream& err,
                 const volatile std::sig_atomic_t* stop) {
    FileOut::Destination report(o.reportFile);
    if (const std::string problem = o.reportFile.empty() ? "" : ReportWritable(report); !problem.empty()) {
        Result r("test");   // before any relay is switched
        r.fail(ExitUsage, ReportError(o.reportFile, problem));
        return r.render(out, err, o.json);
    }
    Options one = o;
    one.trace = false;   // traces of several lines at once would interleave
    std::vector<ModuleCheckResult> checks(o.testPorts.size());
    std::vector<std::function<void()>> jobs;
    for (std::size_t i = 0; i < o.testPorts.size(); ++i)
        jobs.emplace_back([&, i] { checks[i] = checkOne(one, layers, o.testPorts[i], stop); });
    runAtOnce(jobs);
    return render(o, report, checks, interruptedBy(checks, stop), out, err);
}

}   // namespace ctl
