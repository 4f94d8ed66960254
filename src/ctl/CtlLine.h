#pragma once
// tq38ctl line (internal to the command-line tool): modules set up one after
// another from a plan, on the session's core.
#include "CtlCertificate.h"
#include "CtlSession.h"
#include "LinePlan.h"
#include "LineProgress.h"
#include "ModuleCheck.h"

#include <string>
#include <vector>

namespace ctl {

// How the line waits on its port: at most one probe per kLinePollMs while it
// waits for a module or for the module to go; nothing on the wire otherwise.
inline constexpr int kLinePollMs = 300;
// A module that has not answered for this long is gone.
inline constexpr int kLineGoneMs = 2000;

// What the search for a module on the line found.
struct LineFind {
    bool found = false;
    int stop = 0;        // the signal that stopped the wait, 0 when none
    int rate = 0;        // the rate that answered first
    int address = 0;     // the station address the module reads
    int probes = 0;      // probes sent while waiting
    Exchange ex;         // the answer
};

// Waits for a module answering station 0 on port: the search's rates in the
// order of FastRates(), one probe per kLinePollMs at most; a port that does
// not open is no module yet (tried again a poll later). Plain logic on the
// link and the clock, for tests on simulated time.
class LineWait {
public:
    LineWait(CtlLink& link, CtlClock& clock, int port, const std::string& name,
             const volatile std::sig_atomic_t* stop, int netAllowanceMs = 0)
        : m_link(link), m_clock(clock), m_port(port), m_name(name), m_stop(stop), m_net(netAllowanceMs) {}
    // Until a module answers or a stop is asked for.
    LineFind forModule();
    // Until the module at station/rate is gone: kLineGoneMs without an
    // answer, or the device vanished. The signal that stopped it, else 0.
    int untilGone(int station, int rate);

private:
    int stopped() const { return m_stop ? static_cast<int>(*m_stop) : 0; }
    // Sleeps until at, in slices, unless a stop is asked for.
    void sleepUntil(std::int64_t at);

    CtlLink& m_link;
    CtlClock& m_clock;
    int m_port;
    std::string m_name;
    const volatile std::sig_atomic_t* m_stop;
    int m_net;
};

// What a program showing the line hears of it (the window, on the line's
// own thread: it passes each call on to where it shows them). Every call
// comes after the fact it tells of is on the disk; the line's own printed
// lines are unchanged.
class LineObserver {
public:
    virtual ~LineObserver() = default;
    // Where the line was when a stop ended it.
    enum class Where { Waiting, Question, Check, Gone };
    // The step of a module that failed.
    enum class Stage { None, Set, Verify, Check };
    struct Verdict {
        enum class Kind { Pass, Fail, Stopped, AlreadyDone, PlanDone } kind = Kind::Fail;
        int row = -1;          // the plan's row it was for (AlreadyDone: the done row with that address)
        int address = 0, rate = 0;   // where the module answered first
        Stage stage = Stage::None;   // Fail, Stopped: the step that failed
        bool offeredAgain = false;   // Fail: the module was put back and the row is todo again
        std::string certificate;     // its JSON file, "" when none was written
        std::string text;            // the line tq38ctl prints (English)
        // The split of its time, in ms, from the answer at station 0.
        long long detectMs = 0, setMs = 0, verifyMs = 0, checkMs = 0, writeMs = 0, totalMs = 0;
    };
    // The line starts on the plan, with its certificates' directory.
    virtual void started(const std::string& certificatesDir) { (void)certificatesDir; }
    // Waiting for a module; nextRow the first row to do (-1: none left to do).
    virtual void waiting(int nextRow) { (void)nextRow; }
    // A module answered station 0.
    virtual void found(int address, int rate) { (void)address, (void)rate; }
    // A row's state in the progress file changed.
    virtual void rowChanged(std::size_t row, Line::RowState state, const std::string& certificate) {
        (void)row, (void)state, (void)certificate;
    }
    virtual void verdict(const Verdict& v) { (void)v; }
    // Waiting for the module to go.
    virtual void waitingForGone() {}
    // A module answers at the address that done row `row` got: true to set
    // it up as a new module anyway. The line waits for the answer; false
    // when a stop comes first.
    virtual bool takeAsNew(int address, std::size_t row) { return (void)address, (void)row, false; }
    // The line ended: by a stop (where), on every row done, or on a fault
    // that stops it (fatal: why, in English).
    virtual void stopped(Where where, std::size_t done, std::size_t rows) { (void)where, (void)done, (void)rows; }
    virtual void finished(std::size_t rows, int modules, int failed) { (void)rows, (void)modules, (void)failed; }
    virtual void fatal(const std::string& why) { (void)why; }
};

class LineCommand : SessionPart {
public:
    explicit LineCommand(SessionCore& core) : SessionPart(core) {}
    int run();

private:
    struct Outcome {
        bool done = false;         // the row is done
        bool moduleFault = false;  // the module failed a step
        std::string fatal;         // the line cannot go on (the progress or the certificate not written)
        int stop = 0;              // the signal that stopped it
        std::string verdict;       // the line printed
        int station = 0, rate = 0;   // where the module answers now (for the wait until it is gone)
        LineObserver::Verdict told;  // what the observer hears
    };
    Outcome commission(const Line::PlanRow& row, std::size_t index, const LineFind& found, bool resume);
    // The module's address and rate set (station 0), then read back at the
    // new ones; steps receive the exchanges. "" when confirmed, else why not.
    std::string setAndVerify(int address, int rate, int fromRate, std::vector<Line::CertStep>& steps);
    // The loop-back check at station; false with why on a fail (stop: the signal that interrupted it).
    bool runCheck(int station, std::vector<Line::CertStep>& steps, std::string& why, int& stop);
    Line::CertStep stepOf(const std::string& action, const std::string& expected, const Exchange& ex,
                          const std::string& time, bool pass, const std::string& got);
    void print(const std::string& line);
    void appendCsv(const Line::PlanRow& row, const Line::CertificateData& d, const std::string& certificate);
    int stopExit(int sig, LineObserver::Where where);
    // The row's state and certificate, to the observer.
    void tellRow(std::size_t row);

    Line::Plan m_plan;
    Line::Progress m_progress;
    std::string m_certDir;
    std::int64_t m_writtenMs = 0;   // when setAndVerify's writes were answered (the split of its time)
};

}   // namespace ctl
