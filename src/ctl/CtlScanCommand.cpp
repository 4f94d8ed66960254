#include "CtlScanCommand.h"

#include "CtlScan.h"
#include "SearchPlan.h"
#include "TimeText.h"

#include <algorithm>
#include <utility>

namespace ctl {

namespace {

// Ports that did not open, each with its SioError, in the order they were tried.
using NotOpened = std::vector<std::pair<int, int>>;

// "COM1 to COM4, COM7: no such port; COM5: permission denied": the ports
// grouped by why they did not open, runs of three or more numbers as a range.
std::string notOpenedText(const NotOpened& notOpened) {
    std::vector<std::pair<int, std::vector<int>>> groups;   // error, its ports
    for (const auto& [port, error] : notOpened) {
        auto g = std::find_if(groups.begin(), groups.end(), [e = error](const auto& x) { return x.first == e; });
        if (g == groups.end()) g = groups.insert(groups.end(), {error, {}});
        g->second.push_back(port);
    }
    std::string text;
    for (const auto& [error, ports] : groups) {
        std::string list;
        for (std::size_t i = 0; i < ports.size();) {
            std::size_t j = i;
            while (j + 1 < ports.size() && ports[j + 1] == ports[j] + 1) ++j;
            list += (list.empty() ? "COM" : ", COM") + std::to_string(ports[i]);
            if (j >= i + 2) list += " to COM" + std::to_string(ports[j]);
            else j = i;   // two in a row are listed one by one
            i = j + 1;
        }
        text += (text.empty() ? "" : "; ") + list + ": " + SioErrorText(error);
    }
    return text;
}

// Why a scan found no module: no port of its plan opened (and which, and
// why), or none of those that opened answered.
std::string notFoundText(bool anyOpened, const NotOpened& notOpened) {
    if (anyOpened || notOpened.empty()) return "no module found on the ports scanned";
    return "no module found: no port of the scan opens (" + notOpenedText(notOpened) + "); tq38ctl ports says why";
}

}   // namespace

int ScanCommand::run() {
    if (!m_o.args.empty()) return usageError();
    if (!m_o.stationsList.empty() || m_t.network) return scanStations();
    std::vector<int> ports = SearchPlan::DefaultPorts();
    if (!m_o.portsList.empty()) {
        std::string error;
        if (!ParsePortList(m_o.portsList, ports, error)) return m_r.fail(ExitUsage, "scan --ports: " + error);
    } else if (m_t.port > 0) {
        ports = {m_t.port};
    }
    m_r["sequential"] = m_o.sequential;
    return m_o.sequential ? scanPortsSequential(ports) : scanPortsParallel(ports);
}

void ScanCommand::reportFound(int port, int rate, bool echoes) {
    const std::string dev = m_t.io->deviceName(port);
    m_r["found"] = true;
    m_r["port"] = "COM" + std::to_string(port);
    m_r["number"] = port;
    m_r["device"] = dev;
    m_r["rate"] = rate;
    m_r.say("found: COM" + std::to_string(port) + (dev.empty() ? "" : " (" + dev + ")") + " at " +
            std::to_string(rate) + " bit/s" + (echoes && !m_o.echo ? "; pass --echo with commands on this port" : ""));
}

// An echo says there is an adapter that hears itself, not that a module answered.
void ScanCommand::noteEchoingPort(std::vector<int>& echoing, const Exchange& ex, int port) {
    if (ex.echo.empty() || std::find(echoing.begin(), echoing.end(), port) != echoing.end()) return;
    echoing.push_back(port);
    m_r.say("COM" + std::to_string(port) +
            ": the adapter echoes every request (an RS-485 adapter that hears "
            "itself)" +
            (ex.ok() ? "" : "; its echo is not taken for an answer"));
}

void ScanCommand::reportEchoingPorts(const std::vector<int>& echoing) {
    if (echoing.empty()) return;
    Json ports = Json::array();
    for (int p : echoing) ports.append("COM" + std::to_string(p));
    m_r["echoing_ports"] = ports;
}

// scan --stations LIST: every station of the list asked for its station-address
// register, one after another on the one line (over tcp:// the default list is every station, 1 to kMaxStation).
int ScanCommand::scanStations() {
    std::vector<int> stations;
    std::string error;
    if (!ParseStationList(m_o.stationsList.empty() ? "1-" + std::to_string(CommandSet::kMaxStation) : m_o.stationsList,
                          stations, error))
        return m_r.fail(ExitUsage, "scan --stations: " + error);
    if (!needPort() || !openPort(m_o.baud)) return m_r.exitCode();
    describeTarget(false);
    m_link.setSettleAfterFailure(false);   // each probe names another station
    // Each station's exchange, in the order of the list.
    std::vector<Exchange> got(stations.size());
    std::vector<bool> again(stations.size(), false);
    const auto silent = [&got](std::size_t i) { return got[i].verdict.status == ReplyStatus::NoReply; };
    for (std::size_t i = 0; i < stations.size(); ++i) {
        m_station = stations[i];
        const ByteArray probe = request(Command::ReadStationAddress);
        got[i] = m_link.transact(probe, probeWait(probe, m_link.rate()));
        const Exchange& ex = got[i];
        if (ex.writeError != 0 || ex.readError != 0)
            return m_r.fail(ex.writeError ? ExitUsage : ExitModule, "scan --stations: " + ex.verdict.reason);
        // A late answer shows as bytes before a probe or as a broken answer
        // to it: the station it came from, when its station byte names one
        // left silent, else the one asked before, is asked again; so is the
        // station whose answer it broke.
        const bool broken = !ex.ok() && ex.verdict.status != ReplyStatus::NoReply &&
                            ex.verdict.status != ReplyStatus::Exception && !gatewaySilence(ex);
        if (broken) again[i] = true;
        if (!broken && ex.staleBytes == 0) continue;
        std::size_t from = i;
        if (broken && !ex.reply.empty()) {
            for (std::size_t k = 0; k < i; ++k)
                if (stations[k] == ex.reply[0] && silent(k)) from = k;
        }
        if (from == i && i > 0 && silent(i - 1)) from = i - 1;
        if (from != i) again[from] = true;
    }
    // Once more, one at a time after a quiet line and with room for a slow answer.
    for (std::size_t i = 0; i < stations.size(); ++i) {
        if (!again[i]) continue;
        m_station = stations[i];
        const ByteArray probe = request(Command::ReadStationAddress);
        const int wait = probeWait(probe, m_link.rate()) + kLateAnswerMs;
        m_link.expectQuietLine(wait);
        m_link.awaitQuietLine();
        const Exchange ex = m_link.transact(probe, wait);
        if (ex.writeError != 0 || ex.readError != 0)
            return m_r.fail(ex.writeError ? ExitUsage : ExitModule, "scan --stations: " + ex.verdict.reason);
        got[i] = ex;   // what the station says on a quiet line
    }
    Json list = Json::array();
    int answering = 0;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const int st = stations[i];
        const Exchange& ex = got[i];
        if (ex.verdict.status == ReplyStatus::NoReply || gatewaySilence(ex)) continue;
        Json e = Result::FrameJson(ex);
        e["station"] = st;
        e["rate"] = m_link.rate();
        std::string line = "station " + std::to_string(st) + ": ";
        if (ex.ok()) {
            ++answering;
            e["address"] = ex.value(0);
            line += "station address " + std::to_string(ex.value(0)) + " at " +
                    std::to_string(m_link.rate()) + " bit/s";
        } else {
            line += (ex.verdict.status == ReplyStatus::Exception ? "answered " : "broken reply (") + ex.verdict.reason +
                    (ex.verdict.status == ReplyStatus::Exception ? "" : "): " + hex(ex.reply));
        }
        m_r.say(line);
        list.append(e);
    }
    m_station = m_o.station;
    m_r["stations"] = list;
    m_r["found"] = answering > 0;
    m_r["answering"] = answering;
    if (answering == 0)
        return m_r.fail(ExitModule, "no station of the list answered on " + portName() + " at " +
                                        std::to_string(m_link.rate()) + " bit/s");
    return m_r.exitCode();
}

// The fast search: every port at once, rate by rate in the order of FastRates().
int ScanCommand::scanPortsParallel(const std::vector<int>& ports) {
    ParallelProbe prober(*m_t.io, m_clock);
    if (m_o.trace) prober.setTrace([this](const std::string& line) { traceLine(line); });
    prober.setEchoMode(m_o.echo ? EchoMode::Expected : EchoMode::Detect);
    int probing = 0;   // the rate of the round
    prober.setAnswerCheck([this, &probing](const Exchange& ex) { return namedRate(ex) == probing; });
    const ByteArray probe = request(Command::Probe);
    std::vector<int> echoing;        // ports whose adapter echoed the probe
    std::vector<int> left = ports;   // ports that open
    Json probes = Json::array();
    std::string hint;   // set by a broken answer to station 0
    NotOpened notOpened;
    bool anyOpened = false;
    for (int rate : FastRates()) {
        if (left.empty()) break;
        const int wait = probeWait(probe, rate);
        std::vector<int> next;
        int foundPort = 0, latePort = 0, lateRate = 0;
        bool foundEchoes = false;
        probing = rate;
        for (const PortProbe& p : prober.round(left, rate, probe, wait)) {
            Json pj = p.result == "no-open" || p.result == "rate-refused" ? Json::object() : Result::FrameJson(p.ex);
            pj["port"] = p.port;
            pj["rate"] = rate;
            pj["result"] = p.result;
            if (p.result == "no-open") {
                pj["reason"] = SioErrorText(p.openError);
                notOpened.emplace_back(p.port, p.openError);
            } else {
                next.push_back(p.port);   // a rate the port refuses says nothing about the port
                anyOpened = anyOpened || p.result != "rate-refused";
            }
            const int judged = p.result == "ok" ? judgeProbeAnswer(p.ex, rate, pj) : -1;
            probes.append(pj);
            noteEchoingPort(echoing, p.ex, p.port);
            if (judged > 0 && latePort == 0) {
                latePort = p.port;
                lateRate = judged;
            }
            if (judged == 0 && foundPort == 0) {
                foundPort = p.port;
                foundEchoes = !p.ex.echo.empty();
            }
            if (hint.empty() && p.ex.writeError == 0 && !p.ex.reply.empty()) hint = brokenReplyHint(p.ex);
        }
        if (foundPort == 0 && latePort != 0 && confirmNamedRate(latePort, rate, lateRate, probes, foundEchoes)) {
            foundPort = latePort;
            rate = lateRate;
        }
        if (foundPort != 0) {
            m_r["probes"] = probes;
            reportEchoingPorts(echoing);
            reportFound(foundPort, rate, foundEchoes);
            return m_r.exitCode();
        }
        left = next;
    }
    m_r["probes"] = probes;
    reportEchoingPorts(echoing);
    m_r["found"] = false;
    return m_r.fail(ExitModule, notFoundText(anyOpened, notOpened) + hint);
}

int ScanCommand::judgeProbeAnswer(const Exchange& ex, int rate, Json& pj) const {
    const int named = namedRate(ex);
    if (named == rate) return 0;
    if (named == 0) {
        pj["result"] = "bad-value";
        pj["reason"] = ex.impossible();
        return -1;
    }
    pj["result"] = "other-rate";
    pj["named_rate"] = named;
    return named;
}

bool ScanCommand::confirmNamedRate(int port, int rate, int named, Json& probes, bool& echoes) {
    const ByteArray probe = request(Command::Probe);
    const std::string name = "COM" + std::to_string(port);
    m_r.say(name + ": the answer at " + std::to_string(rate) + " bit/s names " + std::to_string(named) +
            " bit/s (a slow module's late answer to the probe before); one more probe at " + std::to_string(named) +
            " bit/s");
    Json pj = Json::object();
    pj["port"] = port;
    pj["rate"] = named;
    const int rc = m_link.open(port, named, name);
    if (rc != 0) {
        pj["result"] = rc == CtlLink::kRateRefused ? "rate-refused" : "no-open";
        probes.append(pj);
        return false;
    }
    m_link.expectQuietLine(CtlLink::DefaultTimeoutMs(probe, named) + netAllowance());
    const Exchange ex = m_link.transact(probe, probeWait(probe, named) + (m_o.timeoutMs > 0 ? 0 : kLateAnswerMs));
    m_link.close();
    Json f = Result::FrameJson(ex);
    f["port"] = port;
    f["rate"] = named;
    f["confirms"] = rate;
    const bool confirmed = ex.ok() && judgeProbeAnswer(ex, named, f) == 0;
    probes.append(f);
    echoes = echoes || !ex.echo.empty();
    if (!confirmed) m_r.say(name + ": not confirmed at " + std::to_string(named) + " bit/s; the scan goes on");
    return confirmed;
}

// The window's search: one port after another, on each every rate from 300 up.
int ScanCommand::scanPortsSequential(const std::vector<int>& ports) {
    const SearchPlan plan(ports);
    const ByteArray probe = request(Command::Probe);
    Json probes = Json::array();
    bool found = false;
    std::vector<int> echoing;   // ports whose adapter echoed the probe
    NotOpened notOpened;
    bool anyOpened = false;
    SearchPlan::Cursor at;
    while (!found && plan.next(at)) {
        const int port = at.port;
        const int rate = SearchPlan::rate(at);
        const std::string dev = m_t.io->deviceName(port);
        Json pj = Json::object();
        pj["port"] = port;
        pj["rate"] = rate;
        const std::string name = "probe COM" + std::to_string(port) + " at " + std::to_string(rate) + " bit/s";
        const int rc = m_link.open(port, rate);
        anyOpened = anyOpened || rc == 0;
        if (rc == CtlLink::kRateRefused) {
            // Says nothing about the port: go on with its next rate.
            pj["result"] = "rate-refused";
            probes.append(pj);
            if (m_o.trace) traceLine(name + ": the port cannot run at this rate, next rate");
            continue;
        }
        if (rc != 0) {
            pj["result"] = "no-open";
            pj["reason"] = SioErrorText(rc);
            probes.append(pj);
            notOpened.emplace_back(port, rc);
            if (m_o.trace) traceLine(name + ": does not open (" + SioErrorText(rc) + "), next port");
            plan.leavePort(at);   // the remaining rates of a port that does not open are skipped
            continue;
        }
        const int await = SearchPlan::AwaitTime(static_cast<int>(probe.size()), rate);
        const Exchange ex = m_link.transact(probe, await);
        m_link.close();
        pj["result"] = StatusName(ex.verdict.status);
        pj["tx"] = hex(ex.request);
        pj["rx"] = hex(ex.reply);
        if (!ex.echo.empty()) pj["echo"] = hex(ex.echo);
        pj["ms"] = (ex.doneMs - ex.sentMs);
        const int judged = ex.ok() ? judgeProbeAnswer(ex, rate, pj) : -1;
        probes.append(pj);
        bool echoes = !ex.echo.empty();
        noteEchoingPort(echoing, ex, port);
        if (judged > 0 && confirmNamedRate(port, rate, judged, probes, echoes)) {
            found = true;
            reportFound(port, judged, echoes);
        } else if (judged == 0) {
            found = true;
            if (m_o.trace) traceLine(name + ": answered");
            reportFound(port, rate, echoes);
        } else if (m_o.trace) {
            traceLine(name + ": " +
                      (ex.verdict.status == ReplyStatus::NoReply ? "no answer within " + std::to_string(await) + " ms"
                                                                 : "answer not accepted (" + ex.verdict.reason + ")"));
        }
    }
    m_r["probes"] = probes;
    reportEchoingPorts(echoing);
    if (!found) {
        m_r["found"] = false;
        return m_r.fail(ExitModule, notFoundText(anyOpened, notOpened));
    }
    return m_r.exitCode();
}

}   // namespace ctl
