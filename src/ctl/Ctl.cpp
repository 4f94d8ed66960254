#include "Ctl.h"

#include "CommandSet.h"
#include "FrameCodec.h"
#include "Global.h"
#include "PortsInfo.h"
#include "ReplyCheck.h"
#include "cAutoComm.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace ctl {

namespace {

using CommandSet::Command;

const char kProgram[] = "tq38ctl";

QString qs(const std::string& s) { return QString::fromStdString(s); }

bool parseInt(const std::string& text, long lo, long hi, long& out)
{
    if (text.empty() || text.size() > 12)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

std::string wallStamp()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

std::string hex(const ByteArray& b) { return FrameCodec::GetHEXString(b); }

ByteArray frameOf(Command c) { return FrameCodec::GetFrameForHexString(CommandSet::Entry(c).requestText); }

Command relayCommand(int n, bool on)
{
    static const Command cmds[6][2] = {
        {Command::Relay1Off, Command::Relay1On}, {Command::Relay2Off, Command::Relay2On},
        {Command::Relay3Off, Command::Relay3On}, {Command::Relay4Off, Command::Relay4On},
        {Command::Relay5Off, Command::Relay5On}, {Command::Relay6Off, Command::Relay6On}};
    return cmds[n - 1][on ? 1 : 0];
}

Command readRelayCommand(int n)
{
    static const Command cmds[6] = {Command::ReadRelay1, Command::ReadRelay2, Command::ReadRelay3,
                                    Command::ReadRelay4, Command::ReadRelay5, Command::ReadRelay6};
    return cmds[n - 1];
}

Command readInputCommand(int n)
{
    static const Command cmds[4] = {Command::ReadInput1, Command::ReadInput2, Command::ReadInput3,
                                    Command::ReadInput4};
    return cmds[n - 1];
}

const char* onOff(bool on) { return on ? "on" : "off"; }

// Index of rate in the module's device baud list, -1 when absent.
int deviceBaudCode(long rate)
{
    const auto& list = CommandSet::DeviceBaudList();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (std::to_string(rate) == list[i])
            return static_cast<int>(i);
    }
    return -1;
}

std::string deviceRates()
{
    std::string s;
    for (const char* r : CommandSet::DeviceBaudList()) {
        if (std::string(r) == "43000")
            continue;
        s += (s.empty() ? "" : " ") + std::string(r);
    }
    return s;
}

// One run of a command: the link, the output being built, the verdict.
class Session {
public:
    Session(const Options& o, const Target& t, CtlClock& clock, std::ostream& out, std::ostream& err,
            const SysPaths& paths)
        : m_o(o), m_t(t), m_clock(clock), m_out(out), m_err(err), m_paths(paths), m_link(*t.io, clock)
    {
        if (o.trace)
            m_link.setTrace([this](const std::string& line) { traceLine(line); });
        m_json["command"] = qs(o.command);
    }

    int run();

private:
    // Output.
    void traceLine(const std::string& line) { m_err << wallStamp() << ' ' << line << '\n' << std::flush; }
    void say(const std::string& line) { m_lines.push_back(line); }
    int fail(int code, const std::string& message)
    {
        if (m_exit == ExitOk)
            m_exit = code;
        if (m_error.empty())
            m_error = message;
        return m_exit;
    }
    int finish();

    // Port.
    bool needPort();
    bool openPort(int rate);
    std::string portName() const { return m_t.label.empty() ? "COM" + std::to_string(m_t.port) : m_t.label; }
    void describeTarget();

    // Requests.
    int timeoutFor(const ByteArray& request, int rate) const
    {
        return m_o.timeoutMs > 0 ? m_o.timeoutMs : CtlLink::DefaultTimeoutMs(request, rate);
    }
    Exchange ask(const ByteArray& request);
    // Checks ex; on a wrong or missing answer records the failure (what: "relay 3").
    bool accepted(const Exchange& ex, const std::string& what);
    // A checked one-register read; false (failure recorded) on a wrong answer.
    bool readValue(Command c, const std::string& what, std::uint16_t& value);
    bool readBit(Command c, const std::string& what, bool& on);
    bool write(const ByteArray& request, const std::string& what);

    // Commands.
    int cmdRelay();
    int cmdRelays();
    int cmdInput();
    int cmdAddress();
    int cmdBaud();
    int cmdPorts();
    int cmdScan();
    int cmdTest();

    const Options& m_o;
    const Target& m_t;
    CtlClock& m_clock;
    std::ostream& m_out;
    std::ostream& m_err;
    const SysPaths& m_paths;
    CtlLink m_link;

    QJsonObject m_json;
    QJsonArray m_frames;
    std::vector<std::string> m_lines;
    int m_exit = ExitOk;
    std::string m_error;
    QJsonObject m_exception;
};

QJsonObject frameJson(const Exchange& ex)
{
    QJsonObject f;
    f["tx"] = qs(hex(ex.request));
    f["rx"] = qs(hex(ex.reply));
    f["result"] = StatusName(ex.verdict.status);
    if (!ex.verdict.ok())
        f["reason"] = qs(ex.verdict.reason);
    f["ms"] = static_cast<qint64>(ex.doneMs - ex.sentMs);
    return f;
}

int Session::finish()
{
    if (m_o.json) {
        m_json["ok"] = m_exit == ExitOk;
        m_json["exit"] = m_exit;
        if (!m_frames.isEmpty())
            m_json["frames"] = m_frames;
        if (!m_exception.isEmpty())
            m_json["exception"] = m_exception;
        if (!m_error.empty())
            m_json["error"] = qs(m_error);
        m_out << QJsonDocument(m_json).toJson(QJsonDocument::Indented).toStdString() << std::flush;
    } else {
        for (const auto& l : m_lines)
            m_out << l << '\n';
        m_out << std::flush;
    }
    if (!m_error.empty())
        m_err << kProgram << ": " << m_error << '\n' << std::flush;
    return m_exit;
}

bool Session::needPort()
{
    if (m_t.port > 0)
        return true;
    fail(ExitUsage, m_o.command + ": no port given (--port COMn or --port /dev/ttyUSB0)");
    return false;
}

void Session::describeTarget()
{
    m_json["port"] = qs(portName());
    m_json["device"] = qs(m_t.io->deviceName(m_t.port));
    m_json["rate"] = m_link.rate();
}

bool Session::openPort(int rate)
{
    const int rc = m_link.open(m_t.port, rate, portName());
    if (rc == 0)
        return true;
    if (rc == CtlLink::kRateRefused) {
        fail(ExitUsage, portName() + ": the port cannot run at " + std::to_string(rate) + " bit/s");
        return false;
    }
    std::string problem, fix;
    const std::string dev = m_t.io->deviceName(m_t.port);
    DescribeOpenError(rc, dev, problem, fix);
    fail(ExitUsage, portName() + (dev.empty() || dev == portName() ? "" : " (" + dev + ")") + " does not open: " +
                        problem + "; fix: " + fix);
    return false;
}

Exchange Session::ask(const ByteArray& request)
{
    Exchange ex = m_link.transact(request, timeoutFor(request, m_link.rate()));
    m_frames.append(frameJson(ex));
    return ex;
}

bool Session::accepted(const Exchange& ex, const std::string& what)
{
    if (ex.ok())
        return true;
    if (ex.writeError != 0) {
        fail(ExitUsage, what + ": " + ex.verdict.reason);
        return false;
    }
    if (ex.verdict.status == ReplyStatus::Exception) {
        m_exception["code"] = ex.verdict.exceptionCode;
        m_exception["meaning"] = qs(ExceptionMeaning(ex.verdict.exceptionCode));
        fail(ExitModule, what + ": the module answered " + ex.verdict.reason);
        return false;
    }
    if (ex.verdict.status == ReplyStatus::NoReply) {
        fail(ExitModule, what + ": no answer from the module within " + std::to_string(ex.timeoutMs) + " ms on " +
                             portName() + " at " + std::to_string(m_link.rate()) + " bit/s");
        return false;
    }
    fail(ExitModule, what + ": wrong answer (" + ex.verdict.reason + "): " + hex(ex.reply));
    return false;
}

bool Session::readValue(Command c, const std::string& what, std::uint16_t& value)
{
    const Exchange ex = ask(frameOf(c));
    if (!accepted(ex, what))
        return false;
    value = ReplyRegister(ex.reply, 0);
    return true;
}

bool Session::readBit(Command c, const std::string& what, bool& on)
{
    std::uint16_t v = 0;
    if (!readValue(c, what, v))
        return false;
    if (v > 1) {
        fail(ExitModule, what + ": the module reads " + std::to_string(v) + ", neither 0 nor 1");
        return false;
    }
    on = v == 1;
    return true;
}

bool Session::write(const ByteArray& request, const std::string& what)
{
    return accepted(ask(request), what);
}

int Session::run()
{
    const std::string& c = m_o.command;
    if (c == "ports")
        cmdPorts();
    else if (c == "relay")
        cmdRelay();
    else if (c == "relays")
        cmdRelays();
    else if (c == "input")
        cmdInput();
    else if (c == "address")
        cmdAddress();
    else if (c == "baud")
        cmdBaud();
    else if (c == "scan")
        cmdScan();
    else if (c == "test")
        cmdTest();
    else
        fail(ExitUsage, "unknown command " + c + " (tq38ctl --help)");
    m_link.close();
    return finish();
}

// relay N on|off|get
int Session::cmdRelay()
{
    long n = 0;
    if (m_o.args.size() != 2 || !parseInt(m_o.args[0], 1, 6, n) ||
        (m_o.args[1] != "on" && m_o.args[1] != "off" && m_o.args[1] != "get"))
        return fail(ExitUsage, "usage: relay N on|off|get (N = 1 to 6)");
    if (!needPort() || !openPort(m_o.baud))
        return m_exit;
    describeTarget();
    const int r = static_cast<int>(n);
    const std::string what = "relay " + std::to_string(r);
    m_json["relay"] = r;
    if (m_o.args[1] == "get") {
        bool on = false;
        if (!readBit(readRelayCommand(r), what, on))
            return m_exit;
        m_json["state"] = onOff(on);
        say(what + ": " + onOff(on));
        return m_exit;
    }
    const bool on = m_o.args[1] == "on";
    if (!write(frameOf(relayCommand(r, on)), what + " " + onOff(on)))
        return m_exit;
    m_json["set"] = onOff(on);
    say(what + " switched " + onOff(on));
    return m_exit;
}

// relays on|off|get
int Session::cmdRelays()
{
    if (m_o.args.size() != 1 || (m_o.args[0] != "on" && m_o.args[0] != "off" && m_o.args[0] != "get"))
        return fail(ExitUsage, "usage: relays on|off|get");
    if (!needPort() || !openPort(m_o.baud))
        return m_exit;
    describeTarget();
    if (m_o.args[0] == "get") {
        QJsonArray states;
        std::string line = "relays:";
        for (int r = 1; r <= 6; ++r) {
            bool on = false;
            if (!readBit(readRelayCommand(r), "relay " + std::to_string(r), on))
                return m_exit;
            states.append(onOff(on));
            line += " " + std::to_string(r) + " " + onOff(on) + (r < 6 ? "," : "");
        }
        m_json["relays"] = states;
        say(line);
        return m_exit;
    }
    const bool on = m_o.args[0] == "on";
    if (!write(frameOf(on ? Command::AllRelaysOn : Command::AllRelaysOff), std::string("all relays ") + onOff(on)))
        return m_exit;
    m_json["set"] = onOff(on);
    say(std::string("all relays switched ") + onOff(on));
    return m_exit;
}

// input N|all
int Session::cmdInput()
{
    long n = 0;
    const bool all = m_o.args.size() == 1 && m_o.args[0] == "all";
    if (m_o.args.size() != 1 || (!all && !parseInt(m_o.args[0], 1, 4, n)))
        return fail(ExitUsage, "usage: input N|all (N = 1 to 4)");
    if (!needPort() || !openPort(m_o.baud))
        return m_exit;
    describeTarget();
    if (all) {
        std::uint16_t mask = 0;
        if (!readValue(Command::ReadAllInputs, "inputs", mask))
            return m_exit;
        QJsonArray states;
        std::string line = "inputs:";
        for (int i = 1; i <= 4; ++i) {
            const bool on = (mask >> (i - 1)) & 1u;
            states.append(onOff(on));
            line += " " + std::to_string(i) + " " + onOff(on) + (i < 4 ? "," : "");
        }
        m_json["inputs"] = states;
        m_json["mask"] = mask & 0x0F;
        say(line);
        return m_exit;
    }
    const int i = static_cast<int>(n);
    bool on = false;
    if (!readBit(readInputCommand(i), "input " + std::to_string(i), on))
        return m_exit;
    m_json["input"] = i;
    m_json["state"] = onOff(on);
    say("input " + std::to_string(i) + ": " + onOff(on));
    return m_exit;
}

// address [A]: read, or write and confirm by reading back.
int Session::cmdAddress()
{
    long a = -1;
    if (m_o.args.size() > 1 || (m_o.args.size() == 1 && !parseInt(m_o.args[0], 0, 65535, a)))
        return fail(ExitUsage, "usage: address [A] (A = 0 to 65535)");
    if (!needPort() || !openPort(m_o.baud))
        return m_exit;
    describeTarget();
    if (a >= 0) {
        if (!write(FrameCodec::GetFrameForHexString(CommandSet::SetStationAddressText(static_cast<std::int32_t>(a))),
                   "set station address " + std::to_string(a)))
            return m_exit;
    }
    std::uint16_t v = 0;
    if (!readValue(Command::ReadStationAddress, a >= 0 ? "read back station address" : "station address", v))
        return m_exit;
    m_json["address"] = v;
    if (a >= 0) {
        m_json["confirmed"] = v == a;
        if (v != a)
            return fail(ExitModule, "station address not changed: wrote " + std::to_string(a) +
                                        ", the module reads " + std::to_string(v));
        say("station address set to " + std::to_string(a) + " (confirmed)");
        return m_exit;
    }
    say("station address: " + std::to_string(v));
    return m_exit;
}

// baud [RATE]: read, or write, switch to the new rate and confirm there.
int Session::cmdBaud()
{
    long rate = 0;
    if (m_o.args.size() > 1)
        return fail(ExitUsage, "usage: baud [RATE]");
    int code = -1;
    if (m_o.args.size() == 1) {
        if (!parseInt(m_o.args[0], 1, 10000000, rate) || (code = deviceBaudCode(rate)) < 0 || rate == 43000)
            return fail(ExitUsage, "baud: " + m_o.args[0] + " is not a rate the module can be set to (" +
                                       deviceRates() + ")");
        // The change is only made when it can be confirmed: this port must run at the new rate.
        Global::InitCommTables();
        if (Global::GetBaudCode(static_cast<std::int32_t>(rate)) < 0)
            return fail(ExitUsage, "baud: this port cannot run at " + std::to_string(rate) +
                                       " bit/s, so the module could not be reached afterwards; nothing sent");
    }
    if (!needPort() || !openPort(m_o.baud))
        return m_exit;
    describeTarget();
    const auto readBaud = [this](const std::string& what, std::uint16_t& c) {
        return readValue(Command::ReadDeviceBaud, what, c);
    };
    const auto rateOf = [](std::uint16_t c) -> std::string {
        const auto& list = CommandSet::DeviceBaudList();
        return c < list.size() ? list[c] : "unknown code " + std::to_string(c);
    };
    if (code < 0) {
        std::uint16_t c = 0;
        if (!readBaud("device baud", c))
            return m_exit;
        m_json["code"] = c;
        m_json["baud"] = qs(rateOf(c));
        say("device baud: " + rateOf(c) + " (code " + std::to_string(c) + ")");
        return m_exit;
    }
    const int oldRate = m_link.rate();
    if (!write(FrameCodec::GetFrameForHexString(CommandSet::SetDeviceBaudText(code)),
               "set device baud " + std::to_string(rate)))
        return m_exit;
    m_json["code"] = code;
    m_json["baud"] = qs(std::to_string(rate));
    // Read back at the new rate; a second try gives a slow module time to switch.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0)
            m_clock.sleepMs(200);
        if (!openPort(static_cast<int>(rate)))
            return m_exit;
        const Exchange ex = ask(frameOf(Command::ReadDeviceBaud));
        if (ex.ok() && ReplyRegister(ex.reply, 0) == code) {
            m_json["rate"] = static_cast<int>(rate);
            m_json["confirmed"] = true;
            say("device baud set to " + std::to_string(rate) + " (code " + std::to_string(code) +
                "), confirmed at the new rate");
            return m_exit;
        }
        if (ex.ok()) {
            m_json["confirmed"] = false;
            return fail(ExitModule, "device baud not confirmed: at " + std::to_string(rate) +
                                        " bit/s the module reads " + rateOf(ReplyRegister(ex.reply, 0)));
        }
    }
    m_json["confirmed"] = false;
    // Where is the module now? Ask at the old rate, for the message.
    std::string where = "it does not answer at " + std::to_string(oldRate) + " bit/s either";
    if (openPort(oldRate)) {
        const Exchange ex = ask(frameOf(Command::ReadDeviceBaud));
        if (ex.ok())
            where = "it still answers at " + std::to_string(oldRate) + " bit/s (device baud " +
                    rateOf(ReplyRegister(ex.reply, 0)) + ")";
    }
    m_error.clear();
    m_exit = ExitOk;
    return fail(ExitModule, "device baud not confirmed: no answer at " + std::to_string(rate) + " bit/s; " + where);
}

// ports: every COM number of the table, or the one --port names.
int Session::cmdPorts()
{
    if (!m_o.args.empty())
        return fail(ExitUsage, "usage: ports");
    std::vector<int> numbers;
    if (m_t.port > 0) {
        numbers.push_back(m_t.port);
    } else {
        for (int n = 1; n <= 100; ++n) {
            if (!m_t.io->deviceName(n).empty())
                numbers.push_back(n);
        }
    }
    QJsonArray arr;
    if (numbers.empty())
        say("no serial ports found (plug an adapter in, or name devices with TQ38_PORTS)");
    int failing = 0;
    for (int n : numbers) {
        const PortReport r = CheckPort(*m_t.io, n, m_paths.sysRoot, m_paths.byIdDir);
        QJsonObject p;
        // A device given by path is shown by that path, a port of the table by its COM number.
        const std::string name = m_t.port > 0 ? portName() : "COM" + std::to_string(n);
        p["port"] = qs(name);
        p["number"] = n;
        p["device"] = qs(r.device);
        p["opens"] = r.opens;
        std::string line = name == r.device ? name : name + "  " + (r.device.empty() ? "(no device)" : r.device);
        if (r.usb) {
            QJsonObject u;
            u["vendor_id"] = qs(r.usbInfo.vendorId);
            u["product_id"] = qs(r.usbInfo.productId);
            u["serial"] = qs(r.usbInfo.serial);
            u["manufacturer"] = qs(r.usbInfo.manufacturer);
            u["product"] = qs(r.usbInfo.product);
            u["by_id"] = qs(r.byId);
            p["usb"] = u;
            line += "  USB " + r.usbInfo.vendorId + ":" + r.usbInfo.productId;
            if (!r.usbInfo.serial.empty())
                line += " serial " + r.usbInfo.serial;
        }
        if (!r.byId.empty()) {
            p["by_id"] = qs(r.byId);
            line += "  " + r.byId;
        }
        if (r.opens) {
            line += "  opens";
        } else {
            ++failing;
            p["error"] = qs(SioErrorText(r.error));
            p["problem"] = qs(r.problem);
            p["fix"] = qs(r.fix);
            line += "  does not open: " + r.problem + "; fix: " + r.fix;
        }
        say(line);
        arr.append(p);
    }
    m_json["ports"] = arr;
    if (m_t.port > 0 && failing > 0)
        return fail(ExitUsage, portName() + " does not open");
    return m_exit;
}

// scan [--ports LIST]: the first port and rate where the probe gets a fully correct answer.
int Session::cmdScan()
{
    if (!m_o.args.empty())
        return fail(ExitUsage, "usage: scan [--ports LIST]");
    std::vector<int> ports;
    if (!m_o.portsList.empty()) {
        std::string error;
        if (!ParsePortList(m_o.portsList, ports, error))
            return fail(ExitUsage, "scan --ports: " + error);
    } else if (m_t.port > 0) {
        ports.push_back(m_t.port);
    } else {
        for (int n = 1; n <= 16; ++n)
            ports.push_back(n);
    }
    const cAutoComm detector;
    const std::vector<std::int32_t>& rates = detector.BaudList();
    const ByteArray probe = frameOf(Command::Probe);
    QJsonArray probes;
    bool found = false;
    for (int port : ports) {
        const std::string dev = m_t.io->deviceName(port);
        for (std::size_t i = 0; i < rates.size() && !found; ++i) {
            const int rate = rates[i];
            QJsonObject pj;
            pj["port"] = port;
            pj["rate"] = rate;
            const std::string name = "probe COM" + std::to_string(port) + " at " + std::to_string(rate) + " bit/s";
            const int rc = m_link.open(port, rate);
            if (rc == CtlLink::kRateRefused) {
                // Says nothing about the port: go on with its next rate.
                pj["result"] = "rate-refused";
                probes.append(pj);
                if (m_o.trace)
                    traceLine(name + ": the port cannot run at this rate, next rate");
                continue;
            }
            if (rc != 0) {
                pj["result"] = "no-open";
                pj["reason"] = SioErrorText(rc);
                probes.append(pj);
                if (m_o.trace)
                    traceLine(name + ": does not open (" + SioErrorText(rc) + "), next port");
                break;   // the remaining rates of a port that does not open are skipped
            }
            const int await = cAutoComm::AwaitTime(static_cast<int>(probe.size()), rate);
            const Exchange ex = m_link.transact(probe, await);
            m_link.close();
            pj["result"] = StatusName(ex.verdict.status);
            pj["tx"] = qs(hex(ex.request));
            pj["rx"] = qs(hex(ex.reply));
            pj["ms"] = static_cast<qint64>(ex.doneMs - ex.sentMs);
            probes.append(pj);
            if (ex.ok()) {
                found = true;
                m_json["found"] = true;
                m_json["port"] = qs("COM" + std::to_string(port));
                m_json["number"] = port;
                m_json["device"] = qs(dev);
                m_json["rate"] = rate;
                if (m_o.trace)
                    traceLine(name + ": answered");
                say("found: COM" + std::to_string(port) + (dev.empty() ? "" : " (" + dev + ")") + " at " +
                    std::to_string(rate) + " bit/s");
            } else if (m_o.trace) {
                traceLine(name + ": " + (ex.verdict.status == ReplyStatus::NoReply
                                             ? "no answer within " + std::to_string(await) + " ms"
                                             : "answer not accepted (" + ex.verdict.reason + ")"));
            }
        }
        if (found)
            break;
    }
    m_json["probes"] = probes;
    if (!found) {
        m_json["found"] = false;
        return fail(ExitModule, "no module found on the ports scanned");
    }
    return m_exit;
}

// test [--loopback] [--report FILE]
int Session::cmdTest()
{
    if (!m_o.args.empty())
        return fail(ExitUsage, "usage: test [--loopback] [--report FILE]");
    if (!needPort() || !openPort(m_o.baud))
        return m_exit;
    describeTarget();
    m_json["loopback"] = m_o.loopback;
    const QString started = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    m_json["time"] = started;

    struct Step {
        std::string channel, action, expected, got;
        bool pass;
        Exchange ex;
        QString time;
    };
    std::vector<Step> steps;
    std::vector<std::string> channels;
    for (int r = 1; r <= 6; ++r)
        channels.push_back("relay " + std::to_string(r));
    for (int i = 1; i <= 4; ++i)
        channels.push_back("input " + std::to_string(i));

    // One request; the step passes when the answer is right and, for reads, the value is the expected one.
    const auto step = [&](const std::string& channel, const std::string& action, const ByteArray& request,
                          int expect /* -1 write, -2 any 0/1, else 0 or 1 */) {
        Step s{channel, action, "", "", false, {}, QDateTime::currentDateTime().toString(Qt::ISODateWithMs)};
        s.ex = m_link.transact(request, timeoutFor(request, m_link.rate()));
        if (expect == -1) {
            s.expected = "echo";
            s.pass = s.ex.ok();
            s.got = s.ex.ok() ? "echo" : s.ex.verdict.reason;
        } else {
            s.expected = expect == -2 ? "0 or 1" : onOff(expect == 1);
            if (!s.ex.ok()) {
                s.got = s.ex.verdict.reason;
            } else {
                const std::uint16_t v = ReplyRegister(s.ex.reply, 0);
                s.got = v <= 1 ? onOff(v == 1) : std::to_string(v);
                s.pass = expect == -2 ? v <= 1 : v == static_cast<std::uint16_t>(expect);
            }
        }
        steps.push_back(s);
        return s.ex;
    };

    std::uint16_t station = 0;
    const Exchange first = step("module", "read station address", frameOf(Command::ReadStationAddress), -2);
    steps.back().expected = "an answer";
    steps.back().pass = first.ok();
    if (first.ok()) {
        station = ReplyRegister(first.reply, 0);
        steps.back().got = std::to_string(station);
    }
    const bool answers = first.ok();
    if (answers) {
        for (int r = 1; r <= 6; ++r) {
            const std::string ch = "relay " + std::to_string(r);
            const std::string in = "input " + std::to_string(r);
            const bool wired = m_o.loopback && r <= 4;
            for (bool on : {true, false}) {
                step(ch, std::string("switch ") + onOff(on), frameOf(relayCommand(r, on)), -1);
                step(ch, "read back", frameOf(readRelayCommand(r)), on ? 1 : 0);
                if (wired)
                    step(in, std::string("read with relay ") + std::to_string(r) + " " + onOff(on),
                         frameOf(readInputCommand(r)), on ? 1 : 0);
            }
        }
        if (!m_o.loopback) {
            for (int i = 1; i <= 4; ++i)
                step("input " + std::to_string(i), "read", frameOf(readInputCommand(i)), -2);
        }
    }

    // Verdicts.
    bool modulePass = answers;
    QJsonObject verdicts;
    say("module " + portName() + " (" + m_t.io->deviceName(m_t.port) + ") at " + std::to_string(m_link.rate()) +
        " bit/s" + (answers ? ", station address " + std::to_string(station) : ", no answer"));
    for (const auto& ch : channels) {
        bool pass = answers;
        std::string why;
        for (const auto& s : steps) {
            if (s.channel == ch && !s.pass) {
                pass = false;
                if (why.empty())
                    why = s.action + ": expected " + s.expected + ", got " + s.got;
            }
        }
        if (!answers)
            why = "module does not answer";
        verdicts[qs(ch)] = pass ? "PASS" : "FAIL";
        modulePass = modulePass && pass;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%-8s", ch.c_str());
        say(std::string(buf) + "  " + (pass ? "PASS" : "FAIL") + (why.empty() ? "" : "  " + why));
    }
    say(std::string("verdict   ") + (modulePass ? "PASS" : "FAIL"));
    m_json["station_address"] = answers ? QJsonValue(station) : QJsonValue();
    m_json["channels"] = verdicts;
    m_json["verdict"] = modulePass ? "PASS" : "FAIL";
    QJsonArray stepArr;
    for (const auto& s : steps) {
        QJsonObject o = frameJson(s.ex);
        o["channel"] = qs(s.channel);
        o["step"] = qs(s.action);
        o["expected"] = qs(s.expected);
        o["got"] = qs(s.got);
        o["pass"] = s.pass;
        o["time"] = s.time;
        stepArr.append(o);
    }
    m_json["steps"] = stepArr;

    if (!m_o.reportFile.empty()) {
        QFile f(qs(m_o.reportFile));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return fail(ExitUsage, "cannot write the report " + m_o.reportFile + ": " + f.errorString().toStdString());
        }
        if (m_o.reportFile.size() >= 5 && m_o.reportFile.compare(m_o.reportFile.size() - 5, 5, ".json") == 0) {
            QJsonObject doc = m_json;
            doc["ok"] = modulePass;
            f.write(QJsonDocument(doc).toJson(QJsonDocument::Indented));
        } else {
            const auto csv = [](const std::string& v) {
                std::string s = "\"";
                for (char c : v)
                    s += c == '"' ? std::string("\"\"") : std::string(1, c);
                return s + "\"";
            };
            std::ostringstream o;
            o << "port,device,rate,station_address,time,channel,step,expected,got,result,request,reply\n";
            for (const auto& s : steps) {
                o << csv(portName()) << ',' << csv(m_t.io->deviceName(m_t.port)) << ',' << m_link.rate() << ','
                  << (answers ? std::to_string(station) : std::string()) << ',' << csv(s.time.toStdString()) << ','
                  << csv(s.channel) << ',' << csv(s.action) << ',' << csv(s.expected) << ',' << csv(s.got) << ','
                  << (s.pass ? "PASS" : "FAIL") << ',' << csv(hex(s.ex.request)) << ',' << csv(hex(s.ex.reply))
                  << '\n';
            }
            o << csv(portName()) << ',' << csv(m_t.io->deviceName(m_t.port)) << ',' << m_link.rate() << ','
              << (answers ? std::to_string(station) : std::string()) << ',' << csv(started.toStdString())
              << ",\"module\",\"verdict\",\"PASS\"," << csv(modulePass ? "PASS" : "FAIL") << ','
              << (modulePass ? "PASS" : "FAIL") << ",,\n";
            f.write(o.str().c_str());
        }
        if (!f.flush() || f.error() != QFileDevice::NoError)
            return fail(ExitUsage, "cannot write the report " + m_o.reportFile + ": " + f.errorString().toStdString());
        m_json["report"] = qs(m_o.reportFile);
    }
    if (!answers)
        return fail(ExitModule, "module check FAIL: no answer from the module on " + portName());
    if (!modulePass)
        return fail(ExitModule, "module check FAIL");
    return m_exit;
}

} // namespace

std::string Usage()
{
    return "usage: tq38ctl [--port COMn|DEVICE] [--baud N] [--timeout MS] [--json] [--trace] COMMAND\n"
           "commands:\n"
           "  ports                      the port table: devices, USB details, whether each opens\n"
           "  relay N on|off|get         relay N (1..6)\n"
           "  relays on|off|get          all six relays\n"
           "  input N|all                input N (1..4), or all four\n"
           "  address [A]                read, or set (0..65535) and confirm, the station address\n"
           "  baud [RATE]                read, or set and confirm at the new rate, the module's rate\n"
           "  scan [--ports LIST]        find the module (ports 1-16 by default, eleven rates)\n"
           "  test [--loopback] [--report FILE]  check every relay and input (FILE: .csv or .json)\n"
           "options:\n"
           "  --port COMn|DEVICE  COM number of the port table (TQ38_PORTS or /dev), or a device path\n"
           "  --baud N            line rate (default 9600)\n"
           "  --timeout MS        reply timeout (default: wire time of request and reply + 100 ms)\n"
           "  --json              one JSON document on standard output\n"
           "  --trace             every frame with a time stamp on standard error\n"
           "exit status: 0 success, 1 the module answered wrongly or not at all, 2 usage or port error\n";
}

int ComNumber(const std::string& text)
{
    if (text.size() < 4 || (text[0] != 'C' && text[0] != 'c') || (text[1] != 'O' && text[1] != 'o') ||
        (text[2] != 'M' && text[2] != 'm'))
        return 0;
    long n = 0;
    if (!parseInt(text.substr(3), 1, 100, n))
        return 0;
    return static_cast<int>(n);
}

bool ParsePortList(const std::string& text, std::vector<int>& ports, std::string& error)
{
    ports.clear();
    std::string item;
    std::istringstream in(text);
    const auto number = [](const std::string& s) -> int {
        if (const int c = ComNumber(s))
            return c;
        long n = 0;
        return parseInt(s, 1, 100, n) ? static_cast<int>(n) : 0;
    };
    while (std::getline(in, item, ',')) {
        const auto dash = item.find('-');
        int lo = 0, hi = 0;
        if (dash == std::string::npos) {
            lo = hi = number(item);
        } else {
            lo = number(item.substr(0, dash));
            hi = number(item.substr(dash + 1));
        }
        if (lo == 0 || hi == 0 || hi < lo) {
            error = "\"" + item + "\" is not a port (1 to 100, COMn, or a range such as 1-4)";
            return false;
        }
        for (int n = lo; n <= hi; ++n)
            ports.push_back(n);
    }
    if (ports.empty()) {
        error = "empty port list";
        return false;
    }
    return true;
}

bool ParseArgs(const std::vector<std::string>& args, Options& o, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--loopback") {
            o.loopback = true;
        } else if (a == "--port") {
            if (!value(o.port))
                return false;
            if (o.port[0] != '/' && ComNumber(o.port) == 0) {
                error = "--port " + o.port + ": give COM1 to COM100 or a device path (/dev/ttyUSB0)";
                return false;
            }
        } else if (a == "--baud") {
            if (!value(v))
                return false;
            if (!parseInt(v, 1, 4000000, n)) {
                error = "--baud " + v + ": not a rate in bit/s";
                return false;
            }
            o.baud = static_cast<int>(n);
        } else if (a == "--timeout") {
            if (!value(v))
                return false;
            if (!parseInt(v, 1, 600000, n)) {
                error = "--timeout " + v + ": give milliseconds (1 to 600000)";
                return false;
            }
            o.timeoutMs = static_cast<int>(n);
        } else if (a == "--ports") {
            if (!value(o.portsList))
                return false;
        } else if (a == "--report") {
            if (!value(o.reportFile))
                return false;
        } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
            error = "unknown option " + a;
            return false;
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.args.push_back(a);
        }
    }
    if (o.help)
        return true;
    if (o.command.empty()) {
        error = "no command given (tq38ctl --help)";
        return false;
    }
    static const char* known[] = {"ports", "relay", "relays", "input", "address", "baud", "scan", "test"};
    bool ok = false;
    for (const char* k : known)
        ok = ok || o.command == k;
    if (!ok) {
        error = "unknown command " + o.command + " (tq38ctl --help)";
        return false;
    }
    if (!o.portsList.empty() && o.command != "scan") {
        error = "--ports belongs to scan";
        return false;
    }
    if ((o.loopback || !o.reportFile.empty()) && o.command != "test") {
        error = std::string(o.loopback ? "--loopback" : "--report") + " belongs to test";
        return false;
    }
    return true;
}

int Run(const Options& o, const Target& t, CtlClock& clock, std::ostream& out, std::ostream& err,
        const SysPaths& paths)
{
    Session s(o, t, clock, out, err, paths);
    return s.run();
}

} // namespace ctl
