#pragma once
// tq38ctl test, the module check (internal to the command-line tool), on the
// session's core.
#include "CtlReport.h"
#include "CtlSession.h"
#include "ModuleCheck.h"

namespace ctl {

// tq38ctl test: the module check, its verdicts and its report.
class CheckCommand : SessionPart {
public:
    explicit CheckCommand(SessionCore& core) : SessionPart(core) {}
    int run();

    bool checkModule(CheckReport& rep);
    // The signal that interrupted the module check (0: none), and what it switched back.
    int interruptedBy() const { return m_interruptedBy; }
    const std::string& restored() const { return m_restored; }

private:
    void judgeChannels(CheckReport& rep, const ModuleCheck& check);
    bool interrupted() const { return m_t.stop && *m_t.stop != 0; }
    // What went wrong with the check's first read, when the module did not answer it soundly.
    static std::string firstReadProblem(const CheckReport& rep) { return ModuleCheck::FirstReadProblem(rep.steps.front().ex); }
    bool writeCheckReport(FileOut::Destination& to, const CheckReport& rep);

    int m_interruptedBy = 0;   // the signal that interrupted the module check
    std::string m_restored;    // what the interrupted check switched back
};

}   // namespace ctl
