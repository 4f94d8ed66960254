#pragma once
// The module check as a sequence of requests that its caller drives: the
// check says which request goes out next, the caller sends it (its port, its
// timeout, its clock) and hands back the exchange, until the check is done.
// It never waits and touches no port, so tq38ctl drives it from a loop over
// its link, and a window can drive it from its event loop, one answer at a
// time. Plain C++, no Qt.
//
// The steps: the station address read (the module answers, or the check
// ends there); each relay's state read, then the relay switched on, read
// back, switched off, read back (with the loopback wiring, input n read
// after each switch of relay n, n = 1..4); without it the four inputs read.
// interrupt() stops it at the next request: each relay whose state it read
// is switched back to that state (off when it was not known), then it ends.
#include "CommandSet.h"
#include "CtlLink.h"
#include "CtlReport.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ctl {

// The loop-back wiring: which input each wired relay drives. Relays 1..6,
// inputs 1..4; each relay and each input at most once. The default wires
// relay n to input n, n = 1..4.
struct Wiring {
    std::vector<std::pair<int, int>> pairs;   // relay, input; in the order given
    static Wiring Default();
    // From a list of relay n - 1 -> input (0, or a number out of range: not
    // wired), as a table of the six relays gives it; an input already taken
    // by a relay before is not wired again.
    static Wiring FromRelays(const std::vector<int>& inputOfRelay);
    // The input wired to relay r, 0 when none.
    int inputOf(int relay) const;
    // "1:1,2:2,3:3,4:4"
    std::string text() const;
};
// Parses "1:1,2:2,5:3" (relay:input, comma separated, spaces allowed around
// the numbers); false with error ("relay 7 is not in 1..6") on a bad one.
bool ParseWiring(const std::string& text, Wiring& wiring, std::string& error);

// The verdict on one channel ("relay 3", "input 2").
struct ChannelVerdict {
    std::string channel;
    bool pass = false;
    std::string why;   // the first failed step, or why the module did not answer; "" on a pass
};

class ModuleCheck {
public:
    // station: the station the requests go to.
    ModuleCheck(bool loopback, std::uint8_t station);
    // The loop-back check with this wiring: the input of each wired relay read
    // after each switch of it; the inputs no relay drives read once.
    ModuleCheck(const Wiring& wiring, std::uint8_t station);
    const Wiring& wiring() const { return m_wiring; }
    bool loopback() const { return m_loopback; }

    bool done() const { return m_next >= m_plan.size(); }
    // The request to send now; only while !done().
    const ByteArray& nextRequest() const { return m_plan[m_next].request; }
    // The exchange of nextRequest(); time: the local time text at which it was
    // sent, for the report.
    void answer(const Exchange& ex, const std::string& time);
    // Stops the check at the next request, switching back what it switched.
    // why: what stopped it ("SIGINT"), for the report's last step. Before the
    // first read is answered it takes effect then; a check that ends at the
    // first read (no sound answer) is not interrupted.
    void interrupt(const std::string& why);
    bool interrupted() const { return !m_interruptedBy.empty(); }

    // The steps so far, each with its exchange.
    const std::vector<CheckStep>& steps() const { return m_steps; }
    bool answers() const { return m_answers; }   // the module answered the first read
    unsigned station() const { return m_station; }   // its station address, when it answered
    // Why the module did not answer the first read soundly; "" when it did.
    std::string firstReadProblem() const;
    // Why first, the exchange of a check's first read, is not a sound answer; "" when it is.
    static std::string FirstReadProblem(const Exchange& first);
    // Once done: a verdict per channel (an interrupted check judges only the
    // channels it reached), and for the module.
    std::vector<ChannelVerdict> verdicts() const;
    bool pass() const;
    // What an interrupted check switched back ("; relays switched back: 1 off"),
    // and what it could not confirm; "" when not interrupted.
    std::string restored() const;

private:
    enum class Kind { Step, StateRead, Restore };
    struct Action {
        Kind kind = Kind::Step;
        ByteArray request;
        std::string channel, action;
        int expect = -1;   // -1 a write, -2 any of 0/1, else 0 or 1
        int relay = 0;     // StateRead, Restore: the relay (1..6)
        bool on = false;   // Restore: the state it goes back to
    };
    ByteArray frame(CommandSet::Command c) const;
    void planChannels();
    void step(const Action& a, const Exchange& ex, const std::string& time);
    void applyInterrupt();
    void endInterrupted(const std::string& time);

    bool m_loopback;
    Wiring m_wiring;
    std::uint8_t m_to;
    std::vector<Action> m_plan;
    std::size_t m_next = 0;
    std::vector<CheckStep> m_steps;
    bool m_answers = false;
    unsigned m_station = 0;
    std::vector<int> m_found;   // each relay's state read before it was switched: -1 unknown, 0 off, 1 on
    std::string m_interruptPending;   // asked for, not yet applied
    std::string m_interruptedBy;
    std::string m_restoredDone, m_restoredFailed;
};

}   // namespace ctl
