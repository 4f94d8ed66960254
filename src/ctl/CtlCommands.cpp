/*
 * Carries out the commands that read or switch relays, read inputs, read or change the station
 * address and device baud, list ports and watch the module. Most follow one path: the arguments
 * are checked before the port is touched, the port is opened and the target described, a request
 * is sent, and the outcome goes into m_r as fields and lines, whose exit code is returned.
 * Changing the address or the baud also changes how the module is reached, so those commands move
 * m_station or the link's rate before they read back. The watch differs: it streams its lines
 * while it runs and can start without an open port.
 */
#include "CtlSession.h"

#include "CtlWatch.h"
#include "Global.h"
#include "LogWriter.h"
#include "NumberText.h"
#include "PortsInfo.h"
#include "TimeText.h"

namespace ctl {

namespace {

// The rates baud can set: the module's, but the unusable one; on a serial port only
// those the port can run at too, since the change is confirmed at the new rate.
std::string settableRates(bool serialPort) {
    std::string s;
    for (const int rate : CommandSet::kDeviceRates) {
        // A serial port drops the rates for which GetBaudCode gives a negative code; over a
        // network the local port's limits do not matter.
        if (rate == CommandSet::kUnusableRate || (serialPort && Global::GetBaudCode(rate) < 0)) continue;
        s += (s.empty() ? "" : " ") + std::to_string(rate);
    }
    return s;
}

}   // namespace

// Reads or switches one relay. A read fills "state" and a switch fills "set", so a consumer can
// tell a reading from a command that was carried out.
int Session::cmdRelay() {
    long n = 0;
    if (m_o.args.size() != 2 || !NumberText::Parse(m_o.args[0], 1, 6, n) ||
        (m_o.args[1] != "on" && m_o.args[1] != "off" && m_o.args[1] != "get"))
        return usageError();
    if (!needPort() || !openPort(m_o.baud)) return m_r.exitCode();
    describeTarget();
    const int r = static_cast<int>(n);
    const std::string what = "relay " + std::to_string(r);
    m_r["relay"] = r;
    if (m_o.args[1] == "get") {
        bool on = false;
        if (!readBit(readRelayCommand(r), what, on)) return m_r.exitCode();
        m_r["state"] = onOff(on);
        m_r.say(what + ": " + onOff(on));
        return m_r.exitCode();
    }
    const bool on = m_o.args[1] == "on";
    // "set" and its line follow only a successful write; otherwise the exit code tells of the
    // failure and no state is claimed.
    if (!write(request(relayCommand(r, on)), what + " " + onOff(on), readRelayCommand(r))) return m_r.exitCode();
    m_r["set"] = onOff(on);
    m_r.say(what + " switched " + onOff(on));
    return m_r.exitCode();
}

// Switches all six relays with one request, but reads them with six, one per relay.
int Session::cmdRelays() {
    if (m_o.args.size() != 1 || (m_o.args[0] != "on" && m_o.args[0] != "off" && m_o.args[0] != "get"))
        return usageError();
    if (!needPort() || !openPort(m_o.baud)) return m_r.exitCode();
    describeTarget();
    if (m_o.args[0] == "get") {
        Json states = Json::array();
        std::string line = "relays:";
        for (int r = 1; r <= 6; ++r) {
            bool on = false;
            // One failed read ends the command before "relays" is filled or the line is said, so a
            // partial list is not given out.
            if (!readBit(readRelayCommand(r), "relay " + std::to_string(r), on)) return m_r.exitCode();
            states.append(onOff(on));
            line += " " + std::to_string(r) + " " + onOff(on) + (r < 6 ? "," : "");
        }
        m_r["relays"] = states;
        m_r.say(line);
        return m_r.exitCode();
    }
    const bool on = m_o.args[0] == "on";
    // The read command handed along is that of relay 1, standing for all six.
    if (!write(request(on ? Command::AllRelaysOn : Command::AllRelaysOff), std::string("all relays ") + onOff(on),
               readRelayCommand(1)))
        return m_r.exitCode();
    m_r["set"] = onOff(on);
    m_r.say(std::string("all relays switched ") + onOff(on));
    return m_r.exitCode();
}

// Reads one input as a bit, or all four from a single mask, so that their states come from the
// same reply.
int Session::cmdInput() {
    long n = 0;
    const bool all = m_o.args.size() == 1 && m_o.args[0] == "all";
    if (m_o.args.size() != 1 || (!all && !NumberText::Parse(m_o.args[0], 1, 4, n))) return usageError();
    if (!needPort() || !openPort(m_o.baud)) return m_r.exitCode();
    describeTarget();
    if (all) {
        std::uint16_t mask = 0;
        if (!readValue(Command::ReadAllInputs, "inputs", mask)) return m_r.exitCode();
        Json states = Json::array();
        std::string line = "inputs:";
        for (int i = 1; i <= 4; ++i) {
            // Bit 0 is input 1. A mask of 5, binary 0101, gives 1 on, 2 off, 3 on, 4 off.
            const bool on = (mask >> (i - 1)) & 1u;
            states.append(onOff(on));
            line += " " + std::to_string(i) + " " + onOff(on) + (i < 4 ? "," : "");
        }
        m_r["inputs"] = states;
        // The mask is passed on as read, including any bits above the four shown.
        m_r["mask"] = mask;
        m_r.say(line);
        return m_r.exitCode();
    }
    const int i = static_cast<int>(n);
    bool on = false;
    if (!readBit(readInputCommand(i), "input " + std::to_string(i), on)) return m_r.exitCode();
    m_r["input"] = i;
    m_r["state"] = onOff(on);
    m_r.say("input " + std::to_string(i) + ": " + onOff(on));
    return m_r.exitCode();
}

// Reads the station address, or writes a new one and reads it back. Success after a write rests on
// the value read back, not on the write's acknowledgement alone.
int Session::cmdAddress() {
    // -1 stands for no address given. It passes the station test below, so a plain read works with
    // --station too, and a >= 0 later tells a write from a read.
    long a = -1;
    if (m_o.args.size() > 1 || (m_o.args.size() == 1 && !NumberText::Parse(m_o.args[0], 0, 65535, a)))
        return usageError();
    // A module addressed by its station is confirmed at its new one, which must be a station.
    if (m_o.station != 0 && (a == 0 || a > CommandSet::kMaxStation))
        return m_r.fail(ExitUsage, "address " + m_o.args[0] + " with --station: give 1 to " +
                                       std::to_string(CommandSet::kMaxStation) +
                                       ", a station the "
                                       "module can be reached at afterwards");
    if (!needPort() || !openPort(m_o.baud)) return m_r.exitCode();
    describeTarget();
    if (a >= 0) {
        if (!write(request(CommandSet::SetStationAddressText(static_cast<std::int32_t>(a))),
                   "set station address " + std::to_string(a), Command::ReadStationAddress))
            return m_r.exitCode();
        // Must come before the read back: a module moved from station 5 to 9 no longer listens at
        // 5. Without --station the module is not addressed by its station, so nothing has to
        // follow.
        if (m_o.station != 0) m_station = static_cast<int>(a);
    }
    std::uint16_t v = 0;
    if (!readValue(Command::ReadStationAddress, a >= 0 ? "read back station address" : "station address", v))
        return m_r.exitCode();
    // This is what the module reports, so after a failed change it shows the address still in
    // force.
    m_r["address"] = v;
    if (a >= 0) {
        m_r["confirmed"] = v == a;
        if (v != a)
            return m_r.fail(ExitModule, "station address not changed: wrote " + std::to_string(a) +
                                            ", the module reads " + std::to_string(v));
        m_r.say("station address set to " + std::to_string(a) + " (confirmed)");
        return m_r.exitCode();
    }
    m_r.say("station address: " + std::to_string(v));
    return m_r.exitCode();
}

// A code past the end of the list becomes text with its number instead of an index out of range.
std::string Session::deviceRateText(std::uint16_t code) const {
    const auto& list = CommandSet::DeviceBaudList();
    return code < list.size() ? list[code] : "unknown code " + std::to_string(code);
}

// baud [RATE]: read, or write, switch to the new rate and confirm there.
int Session::cmdBaud() {
    long rate = 0;
    if (m_o.args.size() > 1) return usageError();
    // Stays -1 when no rate is given; the sign then chooses between reading and writing.
    int code = -1;
    if (m_o.args.size() == 1) {
        // The order counts: the rate is looked up only once it has parsed, and code is assigned
        // inside the condition, so the last test sees the looked-up value.
        if (!NumberText::Parse(m_o.args[0], 1, 10000000, rate) || (code = CommandSet::DeviceRateCode(rate)) < 0 ||
            code == CommandSet::kUnusableRateCode)
            return m_r.fail(ExitUsage, "baud: " + m_o.args[0] + " is not a rate the module can be set to (" +
                                           settableRates(!m_t.network) + ")");
        // The change is only made when it can be confirmed: this port must run at the new rate.
        if (!m_t.network && Global::GetBaudCode(static_cast<std::int32_t>(rate)) < 0)
            return m_r.fail(ExitUsage, "baud: this port cannot run at " + std::to_string(rate) +
                                           " bit/s, so the module could not be reached afterwards; nothing sent");
    }
    if (!needPort() || !openPort(m_o.baud)) return m_r.exitCode();
    describeTarget();
    if (code < 0) {
        std::uint16_t c = 0;
        if (!readValue(Command::ReadDeviceBaud, "device baud", c)) return m_r.exitCode();
        m_r["code"] = c;
        m_r["baud"] = deviceRateText(c);
        m_r.say("device baud: " + deviceRateText(c) + " (code " + std::to_string(c) + ")");
        return m_r.exitCode();
    }
    // Kept now, because confirmBaud() opens the port at the new rate and the link's rate changes
    // with it.
    const int oldRate = m_link.rate();
    if (!write(request(CommandSet::SetDeviceBaudText(code)), "set device baud " + std::to_string(rate),
               Command::ReadDeviceBaud))
        return m_r.exitCode();
    m_r["code"] = code;
    // Text, like the baud of a plain read, so the field has one type in both cases.
    m_r["baud"] = std::to_string(rate);
    // The rate on the far side cannot be changed from here, so there is no read back: the write
    // counts as a success with "confirmed" false, and the operator gets the command that confirms
    // it later.
    if (m_t.network) {   // the line rate belongs to the device server or gateway
        m_r["confirmed"] = false;
        m_r["server_rate"] = static_cast<int>(rate);   // what the operator must set on the server
        m_r.say("device baud set to " + std::to_string(rate) + " (code " + std::to_string(code) +
                "); the module now runs at " + std::to_string(rate) + " bit/s: set the " +
                (m_t.gateway ? "gateway" : "device server") + "'s serial line to " + std::to_string(rate) +
                " bit/s, then confirm with: tq38ctl --port " + portName() + " --baud " + std::to_string(rate) +
                " baud");
        return m_r.exitCode();
    }
    return confirmBaud(static_cast<int>(rate), code, oldRate);
}

// Reads the device baud back at the new rate; a second try gives a slow module time to switch.
int Session::confirmBaud(int rate, int code, int oldRate) {
    // The first try is made at once, the second after 200 ms. Only a missing or unsound answer
    // leads to the second; a sound answer decides right away, whichever code it holds.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) m_clock.sleepMs(200);
        // When the port does not open, the exit code comes from the failure recorded for that, and
        // the old rate is not tried.
        if (!openPort(rate)) return m_r.exitCode();
        const Exchange ex = ask(request(Command::ReadDeviceBaud));
        if (ex.ok() && ex.value(0) == code) {
            m_r["rate"] = rate;
            m_r["confirmed"] = true;
            m_r.say("device baud set to " + std::to_string(rate) + " (code " + std::to_string(code) +
                    "), confirmed at the new rate");
            return m_r.exitCode();
        }
        // The module answers at the new rate but reports another code, so it can be reached, yet
        // the setting is not the one written.
        if (ex.ok()) {
            m_r["confirmed"] = false;
            return m_r.fail(ExitModule, "device baud not confirmed: at " + std::to_string(rate) +
                                            " bit/s the module reads " + deviceRateText(ex.value(0)));
        }
    }
    m_r["confirmed"] = false;
    // Where is the module now? Ask at the old rate, for the message.
    std::string where = "it does not answer at " + std::to_string(oldRate) + " bit/s either";
    // If the port does not open or nothing answers, the text above stays as it is.
    if (openPort(oldRate)) {
        const Exchange ex = ask(request(Command::ReadDeviceBaud));
        if (ex.ok())
            where = "it still answers at " + std::to_string(oldRate) + " bit/s (device baud " +
                    deviceRateText(ex.value(0)) + ")";
    }
    // The tries above may have left a failure of their own in m_r; it is dropped so that the
    // result tells of the unconfirmed baud.
    m_r.clearFailure();
    return m_r.fail(ExitModule, "device baud not confirmed: no answer at " + std::to_string(rate) + " bit/s; " + where);
}

// ports over tcp://: whether the device server takes a connection.
int Session::portsNetwork() {
    Json p = Json::object();
    p["port"] = portName();
    p["number"] = m_t.port;
    p["device"] = portName();
    // Only a test of the connection: it is closed again without a request being sent.
    const bool opens = m_link.open(m_t.port, m_o.baud, portName()) == 0;
    p["opens"] = opens;
    m_link.close();
    std::string line = portName() + (opens ? "  connects" : "");
    if (!opens) {
        const std::string problem = "cannot connect (" + (m_t.connectError ? m_t.connectError() : std::string()) + ")";
        p["problem"] = problem;
        line += "  does not connect: " + problem;
    }
    m_r.say(line);
    // An array of one, so that "ports" has the same shape as for serial ports.
    Json arr = Json::array();
    arr.append(p);
    m_r["ports"] = arr;
    return opens ? m_r.exitCode() : m_r.fail(ExitUsage, portName() + " does not connect");
}

// Reports on the port that was named or, without one, on each port listed. For each it gives the
// device, what is known of its USB adapter, and whether it opens or why not.
int Session::cmdPorts() {
    if (!m_o.args.empty()) return usageError();
    if (m_t.network) return portsNetwork();
    const std::vector<int> numbers = m_t.port > 0 ? std::vector<int>{m_t.port} : ListedPorts(*m_t.io);
    Json arr = Json::array();
    // No ports is not a failure: the text is said and "ports" is an empty array.
    if (numbers.empty()) m_r.say(NoPortsText());
    int failing = 0;
    for (int n : numbers) {
        const PortReport r = CheckPort(*m_t.io, n, m_paths.sysRoot, m_paths.byIdDir);
        Json p = Json::object();
        // A device given by path is shown by that path, a port of the table by its COM number.
        const std::string name = m_t.port > 0 ? portName() : "COM" + std::to_string(n);
        p["port"] = name;
        p["number"] = n;
        p["device"] = r.device;
        p["opens"] = r.opens;
        // A port shown by its path would name the device twice, so it is printed once; otherwise
        // the line reads like "COM3  /dev/ttyUSB0".
        std::string line = name == r.device ? name : name + "  " + (r.device.empty() ? "(no device)" : r.device);
        if (r.usb) {
            Json u = Json::object();
            u["vendor_id"] = r.usbInfo.vendorId;
            u["product_id"] = r.usbInfo.productId;
            u["serial"] = r.usbInfo.serial;
            u["manufacturer"] = r.usbInfo.manufacturer;
            u["product"] = r.usbInfo.product;
            u["by_id"] = r.byId;
            p["usb"] = u;
            line += "  USB " + r.usbInfo.vendorId + ":" + r.usbInfo.productId;
            if (!r.usbInfo.serial.empty()) line += " serial " + r.usbInfo.serial;
        }
        // Outside "usb" the field appears only when there is such a path; inside it is present
        // even when empty.
        if (!r.byId.empty()) {
            p["by_id"] = r.byId;
            line += "  " + r.byId;
        }
        if (r.opens) {
            line += "  opens";
        } else {
            ++failing;
            p["error"] = SioErrorText(r.error);
            p["problem"] = r.problem;
            p["fix"] = r.fix;
            line += "  does not open: " + r.problem + "; fix: " + r.fix;
        }
        m_r.say(line);
        arr.append(p);
    }
    m_r["ports"] = arr;
    // In a listing a port that does not open is a finding and the exit code stays as it is; for a
    // port named by the user it is the failure.
    if (m_t.port > 0 && failing > 0) return m_r.fail(ExitUsage, portName() + " does not open");
    return m_r.exitCode();
}

// watch [--interval MS] [--duration S | --count N]: a line per change as it is seen.
int Session::cmdWatch() {
    m_streamed = true;   // JSON Lines, never a document: a port that does not open is one line on the error stream
    if (!m_o.args.empty()) return usageError();
    if (!needPort()) return m_r.exitCode();
    // With --reconnect a port that does not open yet (the adapter not plugged
    // in, the device server not up) is waited for; a rate it cannot run at is not.
    bool lasting = false;
    // An empty text means the port is open. Otherwise lasting tells a problem that waiting cannot
    // cure, which ends the command even with --reconnect.
    const std::string notOpen = tryOpenPort(m_o.baud, lasting);
    if (!notOpen.empty() && (!m_o.reconnect || lasting)) return m_r.fail(ExitUsage, notOpen);
    WatchOptions w;
    w.intervalMs = m_o.intervalMs;
    w.durationMs = m_o.durationMs;
    w.count = m_o.count;
    w.json = m_o.json;
    w.station = m_o.station;
    w.rate = m_o.baud;
    w.timeoutFor = [this](const ByteArray& request) { return timeoutFor(request, m_o.baud); };
    w.stop = m_t.stop;
    w.outputGone = m_t.outputGone;
    // The link's clock is monotonic; the lines show the local time it stands for.
    const std::int64_t wallAtStart = EpochMs() - m_clock.nowMs();
    // Added to a time of the link's clock it gives the epoch time. With the epoch at 1,000,000 and
    // the clock at 400 the offset is 999,600, so an event at 900 shows as 1,000,500. It is taken
    // once, so setting the system clock during the watch does not shift these times.
    w.wallOffsetMs = wallAtStart;
    w.endpoint = portName();
    if (m_o.reconnect) {
        w.reconnect = true;
        // The inner lasting is dropped: once the watch runs, only the text matters, and an empty
        // one means the port is back.
        w.reopen = [this] {
            bool lasting = false;
            return tryOpenPort(m_o.baud, lasting);
        };
        // Empty when the port opened; otherwise the watch starts offline and has the reason.
        w.offlineAtStart = notOpen;
    }
    // Declared outside the block below, because w.record and reportLog hold references to it while
    // RunWatch runs.
    record::LogWriter log;
    bool logReported = false;
    // A log that stopped (a full disk, a removed folder) is said once; the watch goes on.
    auto reportLog = [&] {
        // Silent when already told, while the log still runs, and when it ended without an error
        // or was not asked for.
        if (logReported || log.running() || log.error().empty()) return;
        logReported = true;
        *m_err << "watch: logging to " << m_o.logFile << " stopped: " << log.error() << "; the watch goes on\n"
               << std::flush;
    };
    if (!m_o.logFile.empty()) {
        record::LogOptions lo;
        // The format follows the file's name first; --log-format then replaces it.
        lo.format = record::LogFormatForPath(m_o.logFile);
        if (!m_o.logFormat.empty()) record::ParseLogFormat(m_o.logFormat, lo.format);
        // A negative size or count means not given and leaves the default of LogOptions; 0 is
        // passed on as a value.
        if (m_o.logMaxBytes >= 0) lo.rotation.maxBytes = static_cast<std::uint64_t>(m_o.logMaxBytes);
        lo.rotation.daily = m_o.logDaily;
        if (m_o.logKeep >= 0) lo.rotation.keep = m_o.logKeep;
        const std::string why = log.start(m_o.logFile, lo);
        if (!why.empty()) return m_r.fail(ExitUsage, "watch: --log " + m_o.logFile + ": " + why);
        // The log is looked at before each event is posted, so a log that stopped is told of at
        // the next event.
        w.record = [&](const record::Event& e) {
            reportLog();
            log.post(e);
        };
    }
    const WatchResult r =
        RunWatch(m_link, m_clock, w, *m_out, [wallAtStart](std::int64_t ms) { return ClockTextAt(wallAtStart + ms); });
    // Stopped before the last look, since reportLog says nothing of a running log; an error from
    // the last writes is still told this way.
    log.stop();
    reportLog();
    return r.exit == 0 ? m_r.exitCode() : m_r.fail(r.exit, r.error);
}

}   // namespace ctl
