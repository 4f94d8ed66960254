/*
 * Plans the requests of a module check and turns each exchange into report steps and verdicts. The
 * constructor plans just the station address read; a sound answer to it makes answer() plan the
 * requests for the relays and inputs. The caller alternates nextRequest() and answer() until
 * done(), with m_next marking the next entry of m_plan. An interrupt replaces the entries from
 * m_next on with requests that switch relays back. Verdicts are worked out from m_steps when asked
 * for, so they need no state of their own.
 */
#include "ModuleCheck.h"

#include "CtlSession.h"

#include <algorithm>

namespace ctl {

Wiring Wiring::Default() {
    Wiring w;
    for (int n = 1; n <= 4; ++n) w.pairs.emplace_back(n, n);
    return w;
}

// The first relay to name an input keeps it, and unusable entries are dropped without an error.
// For example {2, 2, 0, 1} gives "1:2,4:1": relay 2 finds input 2 taken, and 0 leaves relay 3
// unwired.
Wiring Wiring::FromRelays(const std::vector<int>& inputOfRelay) {
    Wiring w;
    for (std::size_t r = 0; r < inputOfRelay.size() && r < 6; ++r) {
        const int input = inputOfRelay[r];
        bool taken = false;
        for (const auto& p : w.pairs) taken = taken || p.second == input;
        if (input >= 1 && input <= 4 && !taken) w.pairs.emplace_back(static_cast<int>(r) + 1, input);
    }
    return w;
}

int Wiring::inputOf(int relay) const {
    for (const auto& [r, i] : pairs)
        if (r == relay) return i;
    return 0;
}

std::string Wiring::text() const {
    std::string t;
    for (const auto& [r, i] : pairs) t += (t.empty() ? "" : ",") + std::to_string(r) + ":" + std::to_string(i);
    return t;
}

namespace {

// A small number of one or two digits, spaces around it allowed.
bool smallNumber(const std::string& text, int& n) {
    const std::size_t b = text.find_first_not_of(' ');
    const std::size_t e = text.find_last_not_of(' ');
    if (b == std::string::npos) return false;
    const std::string d = text.substr(b, e - b + 1);
    // The limit of two digits keeps std::stoi from overflowing, and the digit test refuses signs
    // and inner spaces. A number such as 12 passes here so that the caller can report it as out of
    // range.
    if (d.empty() || d.size() > 2 || d.find_first_not_of("0123456789") != std::string::npos) return false;
    n = std::stoi(d);
    return true;
}

}   // namespace

bool ParseWiring(const std::string& text, Wiring& wiring, std::string& error) {
    // Pairs are collected in a local copy, so the caller's wiring stays as it was when a later
    // pair is bad.
    Wiring w;
    std::size_t at = 0;
    if (text.find_first_not_of(' ') == std::string::npos) return (error = "no relay:input pair given", false);
    // The <= matters for a trailing comma: "1:1," leaves at equal to the size, and the empty last
    // item is refused. After a last item without a comma, at is size + 1 and the loop ends.
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(at, comma - at);
        at = comma + 1;
        const std::size_t colon = item.find(':');
        int relay = 0, input = 0;
        if (colon == std::string::npos || !smallNumber(item.substr(0, colon), relay) ||
            !smallNumber(item.substr(colon + 1), input))
            return (error = "\"" + item + "\" is not RELAY:INPUT (e.g. 1:1,2:2,5:3)", false);
        if (relay < 1 || relay > 6) return (error = "relay " + std::to_string(relay) + " is not in 1..6", false);
        if (input < 1 || input > 4) return (error = "input " + std::to_string(input) + " is not in 1..4", false);
        if (w.inputOf(relay) != 0) return (error = "relay " + std::to_string(relay) + " is wired twice", false);
        for (const auto& p : w.pairs)
            if (p.second == input)
                return (error = "input " + std::to_string(input) + " is wired to relays " + std::to_string(p.first) +
                                " and " + std::to_string(relay),
                        false);
        w.pairs.emplace_back(relay, input);
    }
    wiring = w;
    return true;
}

// The delegated constructor fills in the default wiring, which is then replaced. That is early
// enough, because the wiring is not read for planning until the first answer.
ModuleCheck::ModuleCheck(const Wiring& wiring, std::uint8_t station) : ModuleCheck(true, station) {
    m_wiring = wiring;
}

ModuleCheck::ModuleCheck(bool loopback, std::uint8_t station) : m_loopback(loopback), m_to(station) {
    if (loopback) m_wiring = Wiring::Default();
    Action first;
    first.request = frame(Command::ReadStationAddress);
    first.channel = "module";
    first.action = "read station address";
    first.expect = -2;
    m_plan.push_back(first);
}

ByteArray ModuleCheck::frame(Command c) const { return ForStation(frameOf(c), m_to); }

// Runs once, after the address read is answered. With the default wiring it adds 38 requests: 7
// for each of relays 1 to 4 and 5 for each of relays 5 and 6. Without loopback it adds 34: 5 for
// each relay and 4 input reads.
void ModuleCheck::planChannels() {
    const auto add = [this](Kind kind, Command c, const std::string& channel, const std::string& action, int expect,
                            int relay) {
        Action a;
        a.kind = kind;
        a.request = frame(c);
        a.channel = channel;
        a.action = action;
        a.expect = expect;
        a.relay = relay;
        m_plan.push_back(a);
    };
    for (int r = 1; r <= 6; ++r) {
        const std::string ch = "relay " + std::to_string(r);
        const int input = m_loopback ? m_wiring.inputOf(r) : 0;
        const std::string in = "input " + std::to_string(input);
        const bool wired = input != 0;
        // Must come before the first switch of this relay, since an interrupt restores what is
        // read here. The relays go in order 1 to 6, which lets m_found be indexed by relay - 1.
        add(Kind::StateRead, readRelayCommand(r), ch, "state before the check", -2, r);
        for (bool on : {true, false}) {
            add(Kind::Step, relayCommand(r, on), ch, std::string("switch ") + onOff(on), -1, r);
            add(Kind::Step, readRelayCommand(r), ch, "read back", on ? 1 : 0, r);
            if (wired)
                add(Kind::Step, readInputCommand(input), in, std::string("read with relay ") + std::to_string(r) + " " + onOff(on),
                    on ? 1 : 0, r);
        }
    }
    for (int i = 1; i <= 4; ++i) {
        bool driven = false;
        for (const auto& p : m_wiring.pairs) driven = driven || p.second == i;
        if (!driven) add(Kind::Step, readInputCommand(i), "input " + std::to_string(i), "read", -2, 0);
    }
}

// A step passes when the answer is right and, for reads, the value is the expected one.
void ModuleCheck::step(const Action& a, const Exchange& ex, const std::string& time) {
    CheckStep s;
    s.channel = a.channel;
    s.action = a.action;
    s.time = time;
    s.ex = ex;
    if (a.expect == -1) {
        s.expected = "echo";
        s.pass = ex.ok();
        s.got = ex.ok() ? "echo" : ex.verdict.reason;
    } else {
        s.expected = a.expect == -2 ? "0 or 1" : onOff(a.expect == 1);
        if (!ex.ok()) {
            s.got = ex.verdict.reason;
        } else {
            const std::uint16_t v = ex.value(0);
            // A value above 1 is shown as its number and fails whichever state was expected.
            s.got = v <= 1 ? onOff(v == 1) : std::to_string(v);
            s.pass = a.expect == -2 ? v <= 1 : v == static_cast<std::uint16_t>(a.expect);
        }
    }
    m_steps.push_back(s);
}

void ModuleCheck::answer(const Exchange& ex, const std::string& time) {
    if (done()) return;
    // A copy, not a reference: planChannels() and applyInterrupt() change m_plan and could leave a
    // reference dangling. m_next moves on first, so the entry being answered is not among those an
    // interrupt erases.
    const Action a = m_plan[m_next++];
    switch (a.kind) {
    case Kind::Step:
        step(a, ex, time);
        // step() has judged the address as if it were a 0 or 1 value, so its result is
        // overwritten: an address of 5 is a pass here.
        if (m_steps.size() == 1) {   // the station address read
            CheckStep& first = m_steps.back();
            first.expected = "an answer";
            first.pass = ex.ok();
            m_answers = ex.ok();
            if (m_answers) {
                m_station = ex.value(0);
                first.got = std::to_string(m_station);
                planChannels();
            }
        }
        break;
    case Kind::StateRead:
        // A failed or impossible read is kept as -1 rather than skipped, so later entries still
        // line up with their relays. It adds no step and so does not affect a verdict.
        m_found.push_back(!ex.ok() || !ex.impossible().empty() ? -1 : ex.value(0) != 0 ? 1 : 0);
        break;
    case Kind::Restore: {
        std::string& list = ex.ok() && !ex.onlyOwnCopy ? m_restoredDone : m_restoredFailed;
        list += (list.empty() ? "" : ", ") + std::to_string(a.relay) + " " + onOff(a.on);
        break;
    }
    }
    // Comes after the answer is recorded, so a relay state that has just arrived is included in
    // the restore.
    applyInterrupt();
    if (done() && interrupted()) endInterrupted(time);
}

// The report's last step of an interrupted check, once.
void ModuleCheck::endInterrupted(const std::string& time) {
    if (!m_steps.empty() && m_steps.back().action == "interrupted") return;
    CheckStep s;
    s.channel = "module";
    s.action = "interrupted";
    s.expected = "the whole check";
    s.got = m_interruptedBy;
    s.time = time;
    m_steps.push_back(s);
}

// The first reason given is kept. Once the first read is answered the plan changes at once, so
// call this between answer() and sending the next request; otherwise the exchange under way would
// be matched to a restore entry.
void ModuleCheck::interrupt(const std::string& why) {
    if (interrupted() || !m_interruptPending.empty()) return;
    m_interruptPending = why;
    applyInterrupt();
}

void ModuleCheck::applyInterrupt() {
    // Until the first read is answered soundly the request stays pending. If the plan is already
    // finished there is nothing to stop, and the check counts as complete.
    if (m_interruptPending.empty() || !m_answers || done()) return;
    m_interruptedBy = m_interruptPending;
    m_interruptPending.clear();
    m_plan.erase(m_plan.begin() + static_cast<std::ptrdiff_t>(m_next), m_plan.end());
    // Covers each relay whose state was read, including those already checked. With m_found {1, 0,
    // -1}, relay 1 goes back on, and relays 2 and 3 go off.
    for (std::size_t i = 0; i < m_found.size(); ++i) {
        Action a;
        a.kind = Kind::Restore;
        a.relay = static_cast<int>(i) + 1;
        a.on = m_found[i] == 1;
        a.request = frame(relayCommand(a.relay, a.on));
        m_plan.push_back(a);
    }
    if (done()) endInterrupted(m_steps.empty() ? std::string() : m_steps.back().time);   // nothing to switch back
}

std::string ModuleCheck::firstReadProblem() const {
    return m_steps.empty() ? "not checked" : FirstReadProblem(m_steps.front().ex);
}

std::string ModuleCheck::FirstReadProblem(const Exchange& first) {
    const ReplyVerdict& v = first.verdict;
    if (v.ok()) return "";
    if (v.status == ReplyStatus::NoReply) return "module does not answer";
    if (v.status == ReplyStatus::Exception) return "the module answered " + v.reason;
    return "wrong answer (" + v.reason + ")";
}

std::vector<ChannelVerdict> ModuleCheck::verdicts() const {
    std::vector<ChannelVerdict> out;
    std::vector<std::string> channels;
    for (int r = 1; r <= 6; ++r) channels.push_back("relay " + std::to_string(r));
    for (int i = 1; i <= 4; ++i) channels.push_back("input " + std::to_string(i));
    for (const auto& ch : channels) {
        // An interrupted check judges the channels it reached.
        if (interrupted() &&
            std::none_of(m_steps.begin(), m_steps.end(), [&ch](const CheckStep& s) { return s.channel == ch; }))
            continue;
        ChannelVerdict v;
        v.channel = ch;
        // Without a sound first answer all ten channels fail, each with the first read's problem
        // as the reason.
        v.pass = m_answers;
        for (const auto& s : m_steps) {
            if (s.channel == ch && !s.pass) {
                v.pass = false;
                // Keeps the earliest failure, for example "read back: expected on, got off".
                if (v.why.empty()) v.why = s.action + ": expected " + s.expected + ", got " + s.got;
            }
        }
        if (!m_answers) v.why = firstReadProblem();
        out.push_back(v);
    }
    return out;
}

bool ModuleCheck::pass() const {
    if (!m_answers || interrupted() || !done()) return false;
    for (const ChannelVerdict& v : verdicts())
        if (!v.pass) return false;
    return true;
}

std::string ModuleCheck::restored() const {
    // Each part starts with "; " so that the text can be appended to a sentence.
    return (m_restoredDone.empty() ? "" : "; relays switched back: " + m_restoredDone) +
           (m_restoredFailed.empty() ? "" : "; not confirmed switched back: " + m_restoredFailed);
}

}   // namespace ctl
