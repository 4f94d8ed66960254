/*
 * Sets up one module after another from a plan. run() loads the plan and its progress, then for
 * each module waits until it answers, decides which row it gets, hands both to commission() and
 * waits until the module is gone. commission() writes and reads back address and rate with
 * setAndVerify(), runs the check if the row asks for it, and writes the certificate. m_progress is
 * the shared record that lets a line go on after a stop: a row is claimed before the first write
 * and marked done only after its certificate exists. An optional observer, m_t.line, hears of the
 * same events as the printed lines.
 */
#include "CtlLine.h"

#include "CtlScan.h"
#include "FileOut.h"
#include "TimeText.h"
#include "Tq38Version.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace ctl {

namespace {

// The longest a wait sleeps before it looks at a stop again.
constexpr int kStopLookMs = 50;

// Always quoted, with inner quotes doubled, so a comma, quote or line break in the text stays
// inside its field: 3" rack becomes "3"" rack".
std::string csvField(const std::string& v) {
    std::string s = "\"";
    for (char c : v) s += c == '"' ? std::string("\"\"") : std::string(1, c);
    return s + "\"";
}

// "plan.csv" gives ".", "/plan.csv" gives "/", and "jobs/plan.csv" gives "jobs". Both kinds of
// slash count as separators.
std::string dirOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that does not exist or cannot be looked up counts as no directory.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why an exchange did not confirm; "the device vanished" for a port that went.
std::string exchangeProblem(const Exchange& ex) {
    // The order matters: a port error comes before what the reply looked like, and an echo is
    // named as such before the general reason.
    if (ex.readError != 0 || ex.writeError != 0) return "the module vanished (" + ex.verdict.reason + ")";
    if (ex.onlyOwnCopy) return "only the adapter's echo came back";
    return ex.verdict.reason.empty() ? "no answer" : ex.verdict.reason;
}

std::string rowName(const Line::PlanRow& row) {
    return "\"" + Escaped(row.position) + "\" (line " + std::to_string(row.line) + ")";
}

}   // namespace

// --- waiting ----------------------------------------------------------------

void LineWait::sleepUntil(std::int64_t at) {
    // Sleeps in slices, so a stop is noticed within about 50 ms: a wait of 120 ms becomes 50, 50
    // and 20. A time already past returns at once.
    for (std::int64_t now = m_clock.nowMs(); now < at && !stopped(); now = m_clock.nowMs())
        m_clock.sleepMs(static_cast<int>(std::min<std::int64_t>(at - now, kStopLookMs)));
}

// Probes station 0 at one rate after another until a module answers soundly or a stop comes. The
// module need not be known beforehand: its address is taken from the reply, its rate is the one at
// which it answered.
LineFind LineWait::forModule() {
    LineFind f;
    const ByteArray probe = ForStation(frameOf(Command::Probe), 0);
    const std::vector<int>& rates = FastRates();
    std::size_t i = 0;
    std::int64_t next = m_clock.nowMs();
    for (;;) {
        sleepUntil(next);
        // Looked at on each turn, also after a refused rate or a port that did not open, so no
        // path through the loop misses a stop.
        if ((f.stop = stopped()) != 0) return f;
        // Counted from the start of the turn, so the time an exchange takes shortens the next
        // sleep instead of adding to it.
        next = m_clock.nowMs() + kLinePollMs;
        const int rate = rates[i];
        const int rc = m_link.open(m_port, rate, m_name);
        if (rc == CtlLink::kRateRefused) {   // nothing sent: the next rate at once
            i = (i + 1) % rates.size();
            next = m_clock.nowMs();
            continue;
        }
        if (rc != 0) {   // no device yet: the likeliest rate first once it is there
            i = 0;
            continue;
        }
        // The timeout is just the wire time, the turnaround and the network's allowance, so a rate
        // at which nobody answers holds up the search as little as possible.
        const Exchange ex = m_link.transact(probe, CtlLink::WireTimeMs(probe, rate) + kTurnaroundMs + m_net);
        ++f.probes;
        // The reply must also name the rate it was asked at. value(3) is used as an index only
        // after the two tests before it have passed.
        if (ex.ok() && ex.impossible().empty() && CommandSet::kDeviceRates[ex.value(3)] == rate) {
            f.found = true;
            f.rate = rate;
            f.address = ex.value(1);
            f.ex = ex;
            return f;
        }
        if (ex.readError != 0 || ex.writeError != 0) {   // the device went
            m_link.close();
            i = 0;
            continue;
        }
        // A silent or unsound turn moves on to the next rate and wraps around after the last.
        i = (i + 1) % rates.size();
    }
}

// Asks the module for its address until it stays silent. Returns 0 once it is gone and the signal
// when stopped; the station and rate must be those it has now, or it would seem gone while still
// plugged in.
int LineWait::untilGone(int station, int rate) {
    const ByteArray read = ForStation(frameOf(Command::ReadStationAddress), static_cast<std::uint8_t>(station));
    // The start counts as an answer, so a module is given the full kLineGoneMs even if it does not
    // answer once.
    std::int64_t lastAnswer = m_clock.nowMs();
    std::int64_t next = lastAnswer;
    for (;;) {
        sleepUntil(next);
        if (const int sig = stopped()) return sig;
        next = m_clock.nowMs() + kLinePollMs;
        // The port is opened again only when closed or at another rate; if it does not open, the
        // module counts as gone with it.
        if ((!m_link.isOpen() || m_link.rate() != rate) && m_link.open(m_port, rate, m_name) != 0) return 0;
        const Exchange ex = m_link.transact(read, CtlLink::DefaultTimeoutMs(read, rate) + m_net);
        if (ex.readError != 0 || ex.writeError != 0) {   // the device vanished
            m_link.close();
            return 0;
        }
        // A single missed reply does not count as gone: the silence is measured from the last
        // sound answer, and an unsound reply does not end it.
        if (ex.ok()) lastAnswer = ex.doneMs;
        else if (m_clock.nowMs() - lastAnswer >= kLineGoneMs) return 0;
    }
}

// --- the line ---------------------------------------------------------------

void LineCommand::print(const std::string& line) { *m_core.m_out << line << '\n' << std::flush; }

// Called after each change of a row's progress that was stored, so the observer shows the state on
// record.
void LineCommand::tellRow(std::size_t row) {
    if (m_t.line) m_t.line->rowChanged(row, m_progress.state(row), m_progress.certificate(row));
}

int LineCommand::stopExit(int sig, LineObserver::Where where) {
    const std::size_t done = m_progress.count(Line::RowState::Done);
    // Indexed by LineObserver::Where, so the texts must stand in the order of its values.
    static const char* const whereText[] = {"while waiting for a module", "while the operator was asked",
                                            "during the check", "while waiting for the module to go"};
    if (m_t.line) m_t.line->stopped(where, done, m_plan.rows.size());
    const std::string text = "line stopped by " + SignalName(sig) + " " + whereText[static_cast<int>(where)] + "; " + std::to_string(done) + " of " +
                             std::to_string(m_plan.rows.size()) + " rows done; progress in " +
                             Line::Progress::PathFor(m_o.planFile);
    print(text);
    // 128 plus the signal: SIGTERM, 15, gives 143.
    return m_r.fail(128 + sig, text);
}

// The caller passes the time, as it has to be taken before the request is sent; the duration comes
// from the exchange itself.
Line::CertStep LineCommand::stepOf(const std::string& action, const std::string& expected, const Exchange& ex,
                                   const std::string& time, bool pass, const std::string& got) {
    Line::CertStep s;
    s.channel = "module";
    s.action = action;
    s.expected = expected;
    s.got = got;
    s.pass = pass;
    s.time = time;
    s.request = ex.request;
    s.reply = ex.reply;
    s.ms = static_cast<int>(ex.doneMs - ex.sentMs);
    return s;
}

// Writes address and rate, then reads both back as the module now is, and returns "" or the first
// problem. The steps are appended in a fixed order, set address, set rate, read address, read
// rate, and end at the first failure. commission() relies on these positions.
std::string LineCommand::setAndVerify(int address, int rate, int fromRate, std::vector<Line::CertStep>& steps) {
    const int code = CommandSet::DeviceRateCode(rate);
    const auto write = [&](const std::string& text, const std::string& action, const std::string& expected) {
        // Sent to station 0, as the probe was, so a write does not depend on the address the
        // module has at the moment.
        const ByteArray req = ForStation(FrameCodec::GetFrameForHexString(text), 0);
        const std::string time = IsoTimeText();
        const Exchange ex = m_link.transact(req, timeoutFor(req, m_link.rate()));
        noteEcho(ex);
        // The adapter's echo looks like the request and proves nothing about the module, so it
        // does not count as an acknowledgement.
        const bool ok = ex.ok() && !ex.onlyOwnCopy;
        steps.push_back(stepOf(action, expected, ex, time, ok, ok ? expected : exchangeProblem(ex)));
        return ok ? std::string() : action + ": " + exchangeProblem(ex);
    };
    // Needed above all when a module is put back: the link is then still at the rate of the
    // attempt before.
    if (!m_link.isOpen() || m_link.rate() != fromRate) {
        if (const int rc = m_link.open(m_t.port, fromRate, portName()); rc != 0)
            return "the port does not open again (" + std::string(SioErrorText(rc)) + ")";
    }
    // The address goes first, while the module is sure to be at fromRate; after the rate is
    // written it may no longer listen there.
    if (std::string p = write(CommandSet::SetStationAddressText(address), "set address", std::to_string(address));
        !p.empty())
        return p;
    if (std::string p = write(CommandSet::SetDeviceBaudText(code), "set rate", std::to_string(rate)); !p.empty())
        return p;
    // Marks the end of the writes; commission() splits the time for setting from the time for
    // verifying here.
    m_writtenMs = m_clock.nowMs();
    if (const int rc = m_link.open(m_t.port, rate, portName()); rc != 0)
        return "the port does not open at " + std::to_string(rate) + " bit/s (" + std::string(SioErrorText(rc)) + ")";
    // Both read back at the new rate from the new station; a second try gives a slow module time to switch.
    const auto readBack = [&](Command c, const std::string& action, int want, const std::string& wantText) {
        const ByteArray req = ForStation(frameOf(c), static_cast<std::uint8_t>(address));
        Exchange ex;
        std::string time;
        // Only silence or an unsound reply is worth a second try. A sound answer with the wrong
        // value is final, and so is a read error on the port.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt > 0) m_clock.sleepMs(200);
            time = IsoTimeText();
            ex = m_link.transact(req, timeoutFor(req, rate));
            if (ex.ok() || ex.readError != 0) break;
        }
        const bool ok = ex.ok() && ex.value(0) == want;
        const std::string got = ex.ok() ? std::to_string(ex.value(0)) : exchangeProblem(ex);
        // One step for both tries, holding the last, so a retry does not move the steps that
        // follow.
        steps.push_back(stepOf(action, wantText, ex, time, ok, got));
        return ok ? std::string() : action + ": expected " + wantText + ", got " + got;
    };
    if (std::string p = readBack(Command::ReadStationAddress, "read back address", address, std::to_string(address));
        !p.empty())
        return p;
    return readBack(Command::ReadDeviceBaud, "read back rate", code, std::to_string(code) + " (" + std::to_string(rate) + " bit/s)");
}

// Runs the module check at the row's new station and adds its steps to the certificate's. Returns
// whether it passed; otherwise why says what went wrong, and stop holds the signal if one came.
bool LineCommand::runCheck(int station, std::vector<Line::CertStep>& steps, std::string& why, int& stop) {
    Wiring wiring = Wiring::Default();
    std::string error;
    if (!m_o.wiring.empty()) ParseWiring(m_o.wiring, wiring, error);   // checked by ParseArgs
    ModuleCheck check(wiring, static_cast<std::uint8_t>(station));
    // Qualified because this class has a runCheck of its own that hides the one of SessionPart.
    stop = SessionPart::runCheck(check);
    for (const Line::CertStep& s : CertStepsOf(check.steps())) steps.push_back(s);
    if (check.pass()) return true;
    // Interruption is tested first, since an unfinished check says nothing reliable about an
    // answer or a channel.
    if (check.interrupted()) why = "check interrupted by " + SignalName(stop) + check.restored();
    else if (!check.answers()) why = "check: " + check.firstReadProblem();
    else {
        // Collects all the failed channels in one text: "check: " opens the first and a comma
        // joins the others.
        for (const ChannelVerdict& v : check.verdicts())
            if (!v.pass) why += (why.empty() ? "check: " : ", ") + v.channel + " FAIL (" + v.why + ")";
    }
    return false;
}

// Adds one row by reading the file and writing it anew as a whole. A missing or empty file gets
// the header first, and a last line without its line end is completed so the new row does not run
// into it.
void LineCommand::appendCsv(const Line::PlanRow& row, const Line::CertificateData& d, const std::string& certificate) {
    if (m_o.lineCsv.empty()) return;
    std::string text;
    {
        std::ifstream in(m_o.lineCsv, std::ios::binary);
        std::ostringstream old;
        if (in) old << in.rdbuf();
        text = old.str();
    }
    if (text.empty()) text = "time,position,address,rate,checked,verdict,certificate,operator,frames_sha256\n";
    if (text.back() != '\n') text += '\n';
    // The fields follow the header's order. Free text is quoted; numbers, yes or no, the verdict
    // and the hash need no quotes.
    text += csvField(Line::IsoText(d.time)) + ',' + csvField(row.position) + ',' + std::to_string(d.address) + ',' +
            std::to_string(d.rate) + ',' + (d.checked ? "yes" : "no") + ',' + (d.pass ? "PASS" : "FAIL") + ',' +
            csvField(certificate) + ',' + csvField(d.operatorName) + ',' + Line::FramesSha256(d.steps) + '\n';
    // Only a note: the certificate is already written, so the row can still be marked done without
    // its CSV line.
    if (const std::string p = FileOut::Write(m_o.lineCsv, text); !p.empty())
        m_r.note("cannot write the line's CSV " + m_o.lineCsv + ": " + p);
}

// Takes one found module through its row: claim, set, verify, check, certificate, done. With
// resume the row is already claimed from an earlier attempt. The Outcome tells run() how to go on:
// fatal ends the line, stop ends it by a signal, moduleFault counts as a failure, and station and
// rate say where the module can now be asked whether it is gone.
LineCommand::Outcome LineCommand::commission(const Line::PlanRow& row, std::size_t index, const LineFind& found,
                                             bool resume) {
    Outcome out;
    // Times count from the sending of the probe that was answered, not from the start of the wait.
    const std::int64_t t0 = found.ex.sentMs;
    std::vector<Line::CertStep> steps;
    steps.push_back(stepOf("answer at station 0", "an answer", found.ex, IsoTimeText(), true,
                           "address " + std::to_string(found.address) + " at " + std::to_string(found.rate) + " bit/s"));
    const std::string name = rowName(row);
    if (!resume) {
        // The claim is stored before the first write. If the line breaks off in between, the row
        // is known to be in use and is not given to another module as new.
        if (const std::string p = m_progress.claim(index); !p.empty()) {
            out.fatal = "cannot keep the progress: " + p + "; nothing sent";
            return out;
        }
        tellRow(index);
    }
    const std::int64_t tFound = m_clock.nowMs();
    // A starting value for the case that the writes do not complete; setAndVerify() moves it on
    // when they do.
    m_writtenMs = tFound;
    std::string problem = setAndVerify(row.address, row.rate, found.rate, steps);
    const std::int64_t tSet = m_clock.nowMs(), tWrites = std::max(m_writtenMs, tFound);
    out.station = row.address;
    out.rate = row.rate;
    bool checked = false;
    if (problem.empty() && row.check) {
        checked = true;
        runCheck(row.address, steps, problem, out.stop);
    }
    const std::int64_t tChecked = m_clock.nowMs();
    const bool pass = problem.empty() && out.stop == 0;
    // A certificate for a module that was set and verified, whatever its check said.
    std::string certificate;
    Line::CertificateData d;
    // Steps 0 to 4 are the answer, two writes and two reads back. As setAndVerify() ends at the
    // first failure, a passed step 4 proves those before it: when the address reads back wrong
    // there are just four steps, and the module is not verified.
    const bool verified = steps.size() >= 5 && steps[4].pass;
    if (verified) {
        d.program = m_o.program;
        d.version = tq38Version();
        d.operatorName = m_o.operatorName;
        d.position = row.position;
        d.port = portName();
        d.address = row.address;
        d.rate = row.rate;
        d.checked = checked;
        if (checked) d.wiring = m_o.wiring.empty() ? Wiring::Default().text() : m_o.wiring;
        d.pass = pass;
        d.time = Line::CertTime::Now();
        d.steps = steps;
        const Line::WrittenCertificate w = Line::WriteCertificate(m_certDir, d);
        // Returns before the row is marked done, so it stays claimed and can be resumed.
        if (!w.problem.empty()) {
            out.fatal = "certificate for " + name + " not written: " + w.problem + "; the row is not done";
            return out;
        }
        certificate = w.json;
        appendCsv(row, d, certificate);
    }
    const std::int64_t tWritten = m_clock.nowMs();
    LineObserver::Verdict& told = out.told;
    told.row = static_cast<int>(index);
    told.address = found.address;
    told.rate = found.rate;
    told.certificate = certificate;
    told.detectMs = tFound - t0;
    told.setMs = tWrites - tFound;
    told.verifyMs = tSet - tWrites;
    told.checkMs = checked ? tChecked - tSet : 0;
    told.writeMs = tWritten - tChecked;
    told.totalMs = tWritten - t0;
    // The steps: the answer, the two writes, the two reads back, then the check's.
    if (!problem.empty()) {
        // The first failed step gives the stage: 1 or 2 is Set, 3 or 4 Verify, 5 and up Check. If
        // no step failed, the count decides: a port that does not open at the new rate leaves
        // three passed steps, so the stage is Verify.
        std::size_t failed = 0;
        while (failed < steps.size() && steps[failed].pass) ++failed;
        told.stage = failed < 3 ? LineObserver::Stage::Set
                     : failed < 5 ? LineObserver::Stage::Verify
                                  : LineObserver::Stage::Check;
    }
    const std::string timing = " [detect " + std::to_string(tFound - t0) + " ms, set " +
                               std::to_string(tWrites - tFound) + " ms, verify " + std::to_string(tSet - tWrites) + " ms" +
                               (checked ? ", check " + std::to_string(tChecked - tSet) + " ms" : "") + ", write " +
                               std::to_string(tWritten - tChecked) + " ms]";
    if (pass) {
        // Only now, with the certificate on disk, is the row done; the progress refers to that
        // file.
        if (const std::string p = m_progress.markDone(index, certificate); !p.empty()) {
            out.fatal = "cannot keep the progress: " + p + "; " + name + " stays claimed";
            return out;
        }
        tellRow(index);
        out.done = true;
        told.kind = LineObserver::Verdict::Kind::Pass;
        out.verdict = "PASS " + name + ": station address " + std::to_string(row.address) + ", " +
                      std::to_string(row.rate) + " bit/s" + (checked ? ", checked" : "") + "; certificate " +
                      certificate + timing;
        return out;
    }
    // A stopped module is not put back. Its row stays claimed, so the same module can be finished
    // in the next run.
    if (out.stop != 0) {
        told.kind = LineObserver::Verdict::Kind::Stopped;
        // The signal can arrive without leaving a problem text, and then no stage was chosen
        // above.
        if (told.stage == LineObserver::Stage::None) told.stage = LineObserver::Stage::Check;
        out.verdict = "stopped " + name + ": " + problem + "; the row stays claimed" +
                      (certificate.empty() ? "" : "; certificate " + certificate);
        return out;
    }
    out.moduleFault = true;
    // The module is put back as it was found, and the row is given back, when
    // it can be confirmed; else the row stays claimed (the address may be out there).
    std::string after = "the row stays claimed: the module may have its address; plug it in again to finish it";
    // Not on a resume, where the found address may already come from the earlier attempt, and not
    // when the module had the row's address from the start, as putting it back would not free that
    // address.
    if (!resume && found.address != row.address) {
        std::vector<Line::CertStep> back;
        // A verified module runs at the row's rate. Otherwise the old rate is tried; if the module
        // has already left it, putting it back fails and the row stays claimed.
        if (verified ? setAndVerify(found.address, found.rate, row.rate, back).empty()
                     : setAndVerify(found.address, found.rate, found.rate, back).empty()) {
            // Given back only after the old address and rate were read back; releasing earlier
            // could put two modules with the same address into use.
            if (m_progress.release(index).empty()) {
                tellRow(index);
                told.offeredAgain = true;
                after = "the module is back at address " + std::to_string(found.address) + ", " +
                        std::to_string(found.rate) + " bit/s; the row is offered again";
                // run() waits for the module to go at this station and rate, so they must follow
                // it back.
                out.station = found.address;
                out.rate = found.rate;
            }
        }
    }
    told.kind = LineObserver::Verdict::Kind::Fail;
    out.verdict = "FAIL " + name + ": " + problem + "; " + after + (certificate.empty() ? "" : "; certificate " + certificate);
    return out;
}

int LineCommand::run() {
    if (!m_o.args.empty()) return usageError();
    m_plan = Line::LoadPlan(m_o.planFile);
    if (!m_plan.ok()) {
        // All problems but the last go to the error stream, the last becomes the failure itself:
        // of three, two are printed here.
        for (std::size_t i = 0; i + 1 < m_plan.problems.size(); ++i)
            *m_core.m_err << "tq38ctl: " << Escaped(Line::ProblemText(m_o.planFile, m_plan.problems[i])) << '\n';
        return m_r.fail(ExitUsage, Line::ProblemText(m_o.planFile, m_plan.problems.back()) + "; nothing sent");
    }
    const std::string progressPath = Line::Progress::PathFor(m_o.planFile);
    if (const std::string p = m_progress.load(progressPath, m_plan); !p.empty())
        return m_r.fail(ExitUsage, "cannot use the progress " + progressPath + ": " + p + "; nothing sent");
    // Without --certificates they go next to the plan.
    m_certDir = m_o.certificatesDir.empty() ? dirOf(m_o.planFile) : m_o.certificatesDir;
    if (!isDirectory(m_certDir))
        return m_r.fail(ExitUsage, "--certificates " + Escaped(m_certDir) + ": not a directory; nothing sent");
    if (!needPort()) return m_r.exitCode();
    m_core.m_streamed = true;
    const std::size_t rows = m_plan.rows.size();
    if (m_t.line) m_t.line->started(m_certDir);
    print("line: " + m_o.planFile + ", " + std::to_string(rows) + " rows, " +
          std::to_string(m_progress.count(Line::RowState::Done)) + " done; certificates in " + m_certDir);
    LineWait wait(m_link, m_clock, m_t.port, portName(), m_t.stop, netAllowance());
    int modules = 0, failed = 0;
    while (!m_progress.allDone()) {
        const int next = m_progress.nextRow();
        print("waiting for a module on " + portName() +
              (next >= 0 ? " (next: " + rowName(m_plan.rows[static_cast<std::size_t>(next)]) + ")" : ""));
        if (m_t.line) m_t.line->waiting(next);
        const LineFind found = wait.forModule();
        if (found.stop) return stopExit(found.stop, LineObserver::Where::Waiting);
        ++modules;
        if (m_t.line) m_t.line->found(found.address, found.rate);
        Line::Decision d = Line::Decide(m_progress, found.address, m_o.takeAsNew);
        // Only an observer can be asked whether a module with a used address is a new one; without
        // it the decision stands as --take-as-new made it.
        if (d.kind == Line::Decision::Kind::AlreadyDone && m_t.line) {
            const bool asNew = m_t.line->takeAsNew(found.address, static_cast<std::size_t>(d.row));
            // The signal may have come while the question was open, so it is looked at before the
            // answer is used.
            if (const int sig = m_t.stop ? static_cast<int>(*m_t.stop) : 0) return stopExit(sig, LineObserver::Where::Question);
            // Decided afresh rather than assumed: there may be no free row left, and the switch
            // then skips the module.
            if (asNew) d = Line::Decide(m_progress, found.address, true);
        }
        Outcome out;
        // For the modules that are skipped: they were not changed and are waited for where they
        // were found. commission() replaces the whole outcome.
        out.station = found.address;
        out.rate = found.rate;
        switch (d.kind) {
        case Line::Decision::Kind::AlreadyDone:
            out.told.kind = LineObserver::Verdict::Kind::AlreadyDone;
            out.told.row = d.row;
            out.verdict = "SKIP module at station address " + std::to_string(found.address) + ", " +
                          std::to_string(found.rate) + " bit/s: that address went to " +
                          rowName(m_plan.rows[static_cast<std::size_t>(d.row)]) +
                          " (done); not changed (--take-as-new sets it up as a new module); take it away";
            break;
        case Line::Decision::Kind::PlanDone:
            out.told.kind = LineObserver::Verdict::Kind::PlanDone;
            out.verdict = "SKIP module at station address " + std::to_string(found.address) +
                          ": no row left to give (the rows not done are claimed: plug in the modules that were "
                          "being set); take it away";
            break;
        case Line::Decision::Kind::Resume:
        case Line::Decision::Kind::Commission: {
            const std::size_t row = static_cast<std::size_t>(d.row);
            out = commission(m_plan.rows[row], row, found, d.kind == Line::Decision::Kind::Resume);
            break;
        }
        }
        // Without a record of progress or a certificate the line cannot go on, so this ends it
        // before a verdict is printed.
        if (!out.fatal.empty()) {
            if (m_t.line) m_t.line->fatal(out.fatal);
            return m_r.fail(ExitUsage, out.fatal);
        }
        print(out.verdict);
        if (m_t.line) {
            // Filled in here for skipped modules as well, as their branches set just the kind and,
            // for one already done, the row.
            out.told.address = found.address;
            out.told.rate = found.rate;
            out.told.text = out.verdict;
            m_t.line->verdict(out.told);
        }
        // Comes after the verdict, so the module that was interrupted is still reported.
        if (out.stop) return stopExit(out.stop, LineObserver::Where::Check);
        if (out.moduleFault) {
            ++failed;
            if (m_o.stopOnFail) {
                const std::string s = "line stopped on a failed module; " +
                                      std::to_string(m_progress.count(Line::RowState::Done)) + " of " +
                                      std::to_string(rows) + " rows done";
                print(s);
                return m_r.fail(ExitModule, s);
            }
        }
        // After the last row there is no next module to tell apart, so the line ends without
        // waiting for this one to be unplugged.
        if (m_progress.allDone()) break;
        if (m_t.line) m_t.line->waitingForGone();
        if (const int sig = wait.untilGone(out.station, out.rate)) return stopExit(sig, LineObserver::Where::Gone);
        m_link.close();
    }
    m_link.close();
    if (m_t.line) m_t.line->finished(rows, modules, failed);
    // The loop ends here only with all rows done, so both numbers are the same. More modules than
    // rows may have been seen, since skipped and failed ones count too.
    print("line done: " + std::to_string(rows) + " of " + std::to_string(rows) + " rows done; " +
          std::to_string(modules) + " modules seen, " + std::to_string(failed) + " failed");
    return m_r.exitCode();
}

}   // namespace ctl
