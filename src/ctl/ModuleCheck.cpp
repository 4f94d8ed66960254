#include "ModuleCheck.h"

#include "CtlSession.h"

#include <algorithm>

namespace ctl {

ModuleCheck::ModuleCheck(bool loopback, std::uint8_t station)
    : ModuleCheck(loopback ? std::vector<int>{1, 2, 3, 4} : std::vector<int>{}, station) {}

ModuleCheck::ModuleCheck(const std::vector<int>& wiring, std::uint8_t station) : m_wiring(6, 0), m_to(station) {
    bool used[5] = {};
    for (std::size_t r = 0; r < wiring.size() && r < m_wiring.size(); ++r) {
        const int in = wiring[r];
        if (in < 1 || in > 4 || used[in]) continue;   // out of range, or an input wired twice: not wired
        used[in] = true;
        m_wiring[r] = in;
    }
    Action first;
    first.request = frame(Command::ReadStationAddress);
    first.channel = "module";
    first.action = "read station address";
    first.expect = -2;
    m_plan.push_back(first);
}

ByteArray ModuleCheck::frame(Command c) const { return ForStation(frameOf(c), m_to); }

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
        const int input = m_wiring[static_cast<std::size_t>(r - 1)];
        const std::string in = "input " + std::to_string(input);
        const bool wired = input > 0;
        add(Kind::StateRead, readRelayCommand(r), ch, "state before the check", -2, r);
        for (bool on : {true, false}) {
            add(Kind::Step, relayCommand(r, on), ch, std::string("switch ") + onOff(on), -1, r);
            add(Kind::Step, readRelayCommand(r), ch, "read back", on ? 1 : 0, r);
            if (wired)
                add(Kind::Step, readInputCommand(input), in, std::string("read with relay ") + std::to_string(r) + " " + onOff(on),
                    on ? 1 : 0, r);
        }
    }
    for (int i = 1; i <= 4; ++i)
        if (std::find(m_wiring.begin(), m_wiring.end(), i) == m_wiring.end())
            add(Kind::Step, readInputCommand(i), "input " + std::to_string(i), "read", -2, 0);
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
            s.got = v <= 1 ? onOff(v == 1) : std::to_string(v);
            s.pass = a.expect == -2 ? v <= 1 : v == static_cast<std::uint16_t>(a.expect);
        }
    }
    m_steps.push_back(s);
}

void ModuleCheck::answer(const Exchange& ex, const std::string& time) {
    if (done()) return;
    const Action a = m_plan[m_next++];
    switch (a.kind) {
    case Kind::Step:
        step(a, ex, time);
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
        m_found.push_back(!ex.ok() || !ex.impossible().empty() ? -1 : ex.value(0) != 0 ? 1 : 0);
        break;
    case Kind::Restore: {
        std::string& list = ex.ok() && !ex.onlyOwnCopy ? m_restoredDone : m_restoredFailed;
        list += (list.empty() ? "" : ", ") + std::to_string(a.relay) + " " + onOff(a.on);
        break;
    }
    }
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

void ModuleCheck::interrupt(const std::string& why) {
    if (interrupted() || !m_interruptPending.empty()) return;
    m_interruptPending = why;
    applyInterrupt();
}

void ModuleCheck::applyInterrupt() {
    if (m_interruptPending.empty() || !m_answers || done()) return;
    m_interruptedBy = m_interruptPending;
    m_interruptPending.clear();
    m_plan.erase(m_plan.begin() + static_cast<std::ptrdiff_t>(m_next), m_plan.end());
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
        v.pass = m_answers;
        for (const auto& s : m_steps) {
            if (s.channel == ch && !s.pass) {
                v.pass = false;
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
    return (m_restoredDone.empty() ? "" : "; relays switched back: " + m_restoredDone) +
           (m_restoredFailed.empty() ? "" : "; not confirmed switched back: " + m_restoredFailed);
}

}   // namespace ctl
