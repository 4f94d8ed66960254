/*
 * Runs the plug commands, typed or from a script, against one module list and one device. Both
 * ways end in run(), which checks the command against the port's state and hands over to
 * takeAway() or bring(); these change the modules, the descriptor and the port, and move the
 * change count. Timed script events fire from advance(), those waiting for a write from
 * fromHost(), and m_next marks the one event waited for. start() has to come before both, as the
 * script's times count from it.
 */
#include "SimPlug.h"

#include "FrameCodec.h"
#include "NumberText.h"

#include <algorithm>
#include <sstream>

namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

// Nanoseconds in a millisecond: scripts give ms, the loop's clock runs in ns.
constexpr std::int64_t kMs = 1000000;

}   // namespace

SimPlug::SimPlug(std::vector<SimModule>& modules, SimDevice& device, int fd, bool loopback, Log log)
    : m_mods(modules), m_device(device), m_fd(fd), m_loopback(loopback), m_log(std::move(log)),
      m_port(fd < 0 ? Port::Gone : modules.empty() ? Port::Off : Port::Plugged) {
    if (m_port == Port::Gone) {
        m_last = m_mods;
        m_mods.clear();
    }
}

// Settings go into out as they are read, so a false return can leave it half filled; loadScript()
// and run() drop it then.
bool SimPlug::parseSettings(const std::vector<std::string>& ws, SimPlugSettings& out, std::string& why) {
    for (const std::string& w : ws) {
        const std::size_t eq = w.find('=');
        const std::string key = w.substr(0, eq), value = eq == std::string::npos ? std::string() : w.substr(eq + 1);
        int v = 0;
        bool ok = true;
        if (key == "address") ok = NumberText::Parse(value, 0, 65535, out.address);
        else if (key == "baud")
            ok = NumberText::Parse(value, 1, 10000000, out.baud) && SimModule::codeForRate(out.baud) >= 0;
        else if (key == "relays") ok = NumberText::Parse(value, 0, Module::kAllRelays, out.relays);
        else if (key == "inputs") ok = NumberText::Parse(value, 0, Module::kAllInputs, out.inputs);
        else if (key == "stuck" && (ok = NumberText::Parse(value, 1, Module::kRelayCount, v)))
            out.stuckRelays.push_back(v);
        else if (key == "dead" && (ok = NumberText::Parse(value, 1, Module::kInputCount, v)))
            out.deadInputs.push_back(v);
        else if (key != "stuck" && key != "dead") {
            why = "unknown setting \"" + w + "\" (address=A baud=N relays=MASK inputs=MASK stuck=N dead=N)";
            return false;
        }
        // A stuck or dead number that fails to parse falls through the chain above and ends here:
        // stuck=0 is below 1, so ok is false and the value is reported, not the key.
        if (!ok || eq == std::string::npos) {
            why = "bad value in \"" + w + "\"";
            return false;
        }
    }
    return true;
}

bool SimPlug::loadScript(const std::string& text, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::vector<Event> script;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#') continue;
        Event e;
        e.line = number;
        const auto bad = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (w[0] == "at" || w[0] == "after") {
            e.when = w[0] == "at" ? Event::When::At : Event::When::After;
            if (w.size() < 2 || !NumberText::Parse(w[1], 0, 86400000, e.ms)) return bad(w[0] + " needs a time in ms");
        } else if (w[0] == "on-write") {
            e.when = Event::When::OnWrite;
            if (w.size() < 2 || !NumberText::Parse(w[1], 0, 65535, e.reg)) return bad("on-write needs a register");
        } else {
            return bad("\"" + w[0] + "\": each line starts with at MS, after MS or on-write REG");
        }
        if (w.size() < 3) return bad("no command after \"" + w[0] + " " + w[1] + "\"");
        for (std::size_t i = 2; i < w.size(); ++i) e.command += (i > 2 ? " " : "") + w[i];
        const std::string& c = w[2];
        SimPlugSettings s;
        std::string why;
        if ((c == "unplug" || c == "power-off" || c == "replug") && w.size() == 3) {
        } else if (c == "plug") {
            // Checks the settings only, so that a fault shows when the script is loaded; run()
            // parses them again from e.command when the event fires.
            if (!parseSettings(std::vector<std::string>(w.begin() + 3, w.end()), s, why)) return bad(why);
        } else {
            return bad("\"" + e.command +
                       "\" is no command of a script (unplug, power-off, plug [SETTING]..., replug)");
        }
        script.push_back(e);
    }
    // The script in use is replaced only once the whole text has parsed: a bad line leaves it and
    // m_next as they were.
    m_script = std::move(script);
    m_next = 0;
    return true;
}

void SimPlug::start(std::int64_t now) { m_start = m_lastFired = now; }

// An at time already past is due at the last event's time, which keeps the script in order: with
// the start at 0 and an on-write fired at 700 ms, at 500 gives 700 ms. An on-write event and the
// script's end have no time and give -1.
std::int64_t SimPlug::dueAt() const {
    if (m_next >= m_script.size()) return -1;
    const Event& e = m_script[m_next];
    if (e.when == Event::When::At) return std::max(m_start + e.ms * kMs, m_lastFired);
    if (e.when == Event::When::After) return m_lastFired + e.ms * kMs;
    return -1;
}

std::int64_t SimPlug::nextDeadline() const { return dueAt(); }

void SimPlug::fire(std::int64_t now) {
    const Event& e = m_script[m_next++];
    // The time it ran, not the time it was due, so a delay carries over: an event due at 100 ms
    // but run at 130 puts a following after 50 at 180.
    m_lastFired = now;
    m_log("script line " + std::to_string(e.line) + ": " + e.command);
    run(e.command);
}

void SimPlug::advance(std::int64_t now) {
    // dueAt() is asked again after each event, so an after 0 runs in the same call, while an
    // on-write gives -1 and ends the loop.
    for (std::int64_t due = dueAt(); due >= 0 && due <= now; due = dueAt()) fire(now);
}

void SimPlug::fromHost(const std::uint8_t* data, std::size_t n, std::int64_t now) {
    const auto waiting = [this] { return m_next < m_script.size() && m_script[m_next].when == Event::When::OnWrite; };
    // Bytes are gathered only while an on-write is next; a write sent before its turn does not
    // count for it.
    if (!waiting()) {
        m_rx.clear();
        return;
    }
    m_rx.insert(m_rx.end(), data, data + n);
    // A write request is 8 bytes: station, 06, register, value, CRC.
    std::size_t i = 0;
    while (i + 8 <= m_rx.size() && waiting()) {
        const ByteArray frame(m_rx.begin() + static_cast<std::ptrdiff_t>(i),
                              m_rx.begin() + static_cast<std::ptrdiff_t>(i + 8));
        // No request starts at this byte: move on by one, so that a request behind stray bytes or
        // after a cut-off one is still found.
        if (frame[1] != Module::kFunctionWrite || !FrameCodec::CheckCRC(frame, 8)) {
            ++i;
            continue;
        }
        // A valid request is skipped whole, even when its register is not the one waited for. The
        // register comes high byte first: 01 02 is 258.
        i += 8;
        if (static_cast<std::uint16_t>(frame[2] << 8 | frame[3]) == m_script[m_next].reg) {
            fire(now);
            advance(now);   // what comes at once after it
        }
    }
    // What may begin a request still to come.
    const std::size_t keepFrom = std::max(i, m_rx.size() > 7 ? m_rx.size() - 7 : std::size_t(0));
    // At most 7 bytes stay, one short of a request, and none of a request already taken: 10 bytes
    // without a request leave i at 3 and keep 7, while one found at the front leaves i at 8 and
    // keeps 2.
    m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(std::min(keepFrom, m_rx.size())));
    if (!waiting()) m_rx.clear();
}

// A typed command does not touch m_lastFired, so the script's after times do not shift with it.
bool SimPlug::command(const std::string& line, std::int64_t now) {
    (void)now;
    return run(line);
}

void SimPlug::takeAway(Port to) {
    // With no module on the port m_last stays as it is, so replug still works after power-off
    // followed by unplug.
    if (!m_mods.empty()) m_last = {m_mods.front()};
    m_mods.clear();
    if (to == Port::Gone && m_port != Port::Gone) {
        m_device.vanish();
        m_fd = -1;
    }
    m_port = to;
    ++m_changes;
}

void SimPlug::bring(const SimModule& m) {
    if (m_port == Port::Gone) {
        // Only a vanished device has to appear; after power-off the descriptor is kept. On failure
        // the port stays gone and nothing is counted as changed, so the command can be given
        // again.
        const int fd = m_device.appear(m.rate());
        if (fd < 0) {
            m_log("plug: the device did not appear");
            return;
        }
        m_fd = fd;
    }
    m_mods = {m};
    m_port = Port::Plugged;
    ++m_changes;
    m_log("plug: a module at station address " + std::to_string(m.address()) + ", " + std::to_string(m.rate()) +
          " bit/s");
}

bool SimPlug::run(const std::string& line) {
    const std::vector<std::string> w = words(line);
    if (w.empty()) return false;
    const std::string& c = w[0];
    // False is for other words only; a plug command that is refused is logged and still returns
    // true.
    if (c != "unplug" && c != "power-off" && c != "plug" && c != "replug") return false;
    if ((c == "unplug" || c == "power-off" || c == "replug") && w.size() > 1) {
        m_log("error: " + c + " takes nothing after it");
        return true;
    }
    if (c == "unplug") {
        if (m_port == Port::Gone) m_log("unplug: nothing is plugged in");
        else {
            takeAway(Port::Gone);
            m_log("unplug: the device is gone");
        }
    } else if (c == "power-off") {
        if (m_port != Port::Plugged) m_log("power-off: no module is plugged in");
        else {
            takeAway(Port::Off);
            m_log("power-off: the module is silent");
        }
    } else if (m_port == Port::Plugged) {
        m_log(c + ": a module is plugged in (unplug or power-off first)");
    } else if (c == "replug") {
        if (m_last.empty()) m_log("replug: no module was taken away");
        else bring(m_last.front());
    } else {
        SimPlugSettings s;
        std::string why;
        if (!parseSettings(std::vector<std::string>(w.begin() + 1, w.end()), s, why)) {
            m_log("error: plug: " + why);
            return true;
        }
        SimModule m(static_cast<std::uint16_t>(s.address), static_cast<std::uint8_t>(s.inputs),
                    static_cast<std::uint8_t>(s.relays), SimModule::codeForRate(s.baud));
        for (int n : s.stuckRelays) m.setStuckRelay(n);
        for (int n : s.deadInputs) m.setDeadInput(n);
        m.setLoopback(m_loopback);
        bring(m);
    }
    return true;
}
