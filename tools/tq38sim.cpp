// tq38sim: the TQ38 digital I/O module simulated on a pseudo-terminal.
//
// Prints the slave device path as its first line on stdout, then answers
// Modbus RTU requests there as the module does, at its own line rate only.
// The line itself (several modules, an echoing adapter, noise, answer faults)
// is SimLine; with --tcp a device server on 127.0.0.1 carries the same frames,
// with --modbus-tcp a Modbus TCP gateway (SimGateway) puts them on a line of its own.
// stdin commands (SimStdin): "in [A:]N V", "relay [A:]N V", "status", "quit". Log on stderr.
#include "NumberText.h"
#include "PtySpeed.h"
#include "SimGateway.h"
#include "SimLine.h"
#include "SimLinks.h"
#include "SimLog.h"
#include "SimModule.h"
#include "SimOptions.h"
#include "SimStdin.h"
#include "SimTcp.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

// Signals reach the event loop as their numbers written to this pipe.
int g_signalPipe[2] = {-1, -1};

void onSignal(int sig) {
    const int saved = errno;
    const char c = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
    errno = saved;
}

// SIGINT, SIGTERM and SIGHUP end the run; SIGCONT (as a shell's fg or bg
// sends it) makes the loop look again whether it is in the terminal's foreground.
bool catchSignals() {
    if (pipe(g_signalPipe) != 0) {
        std::fprintf(stderr, "tq38sim: pipe failed: %s\n", std::strerror(errno));
        return false;
    }
    setNonBlocking(g_signalPipe[0]);
    setNonBlocking(g_signalPipe[1]);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCONT}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// The descriptors one wait of the loop watches for input.
class PollSet {
public:
    // Watches fd when on and fd >= 0; its index for ready(), or -1.
    int watch(int fd, bool on = true) {
        if (!on || fd < 0) return -1;
        m_fds[m_n] = {fd, POLLIN, 0};
        return static_cast<int>(m_n++);
    }
    int wait(int timeoutMs) { return m_result = poll(m_fds, m_n, timeoutMs); }
    bool ready(int at) const { return m_result > 0 && at >= 0 && (m_fds[at].revents & (POLLIN | POLLHUP | POLLERR)); }

private:
    pollfd m_fds[8];
    nfds_t m_n = 0;
    int m_result = 0;
};

// The event loop: the pseudo-terminal, the device server's listener and
// client, the gateway's, stdin and the signals. Each host (the
// pseudo-terminal's client, the TCP client, the gateway) has its own SimLine
// to the same modules.
class Simulator {
public:
    Simulator(const SimOptions& o, std::vector<SimModule>& modules, int master, SimTcp* tcp, SimTcp* gatewayTcp);

    // Returns the process exit code.
    int run();

private:
    void step();
    int waitMs() const;
    void onSignals();
    void fromPty(std::int64_t now);
    void fromTcp(std::int64_t now);
    void fromGateway(std::int64_t now);
    void fromStdin(std::int64_t now);
    bool onStdinLine(const std::string& line);   // false: quit
    bool setPoint(const std::string& cmd, const std::string& target, const std::string& value);
    void status();
    std::int64_t nextDeadline() const;
    void toPty(std::int64_t now);
    void toTcp(std::int64_t now);
    void toGateway(std::int64_t now);

    const SimOptions& m_opt;
    std::vector<SimModule>& m_mods;
    int m_master;
    SimTcp* m_tcp;
    std::unique_ptr<SimLine> m_ptyLine;
    std::unique_ptr<SimLine> m_tcpLine;
    SimTcp* m_gatewayTcp;
    std::unique_ptr<SimLine> m_gatewayLine;
    std::unique_ptr<SimGateway> m_gateway;
    SimStdin m_stdin;
    bool m_overflowLogged = false;
    int m_exit = -1;   // the exit code once the run is to end
};

SimLine::Options lineOptions(const SimOptions& o) {
    SimLine::Options l;
    l.replyDelayMs = o.replyDelayMs;
    l.echo = o.echo;
    l.dropPct = o.dropPct;
    l.corruptPct = o.corruptPct;
    l.latePct = o.lateMs > 0 ? o.latePct : 0;
    l.lateMs = o.lateMs;
    l.noise = o.noise;
    l.noiseGapMs = o.noiseGapMs;
    l.seed = o.seed;
    return l;
}

Simulator::Simulator(const SimOptions& o, std::vector<SimModule>& modules, int master, SimTcp* tcp, SimTcp* gatewayTcp)
    : m_opt(o), m_mods(modules), m_master(master), m_tcp(tcp), m_gatewayTcp(gatewayTcp) {
    std::vector<SimModule*> on;
    for (SimModule& m : m_mods) on.push_back(&m);
    const bool named = m_mods.size() > 1;
    if (m_master >= 0) {
        SimLine::Options l = lineOptions(o);
        l.hangUpAfter = o.hangUpAfter;
        m_ptyLine = std::make_unique<SimLine>(on, l, simLog, named);
    }
    if (m_tcp) {
        // Its own generators, so the two lines do not draw the same faults.
        SimLine::Options l = lineOptions(o);
        l.seed = o.seed + 1;
        m_tcpLine = std::make_unique<SimLine>(
            on, l, [](const std::string& text, bool always) { simLog("tcp " + text, always); }, named);
    }
    if (m_gatewayTcp) {
        // A gateway's serial line carries no echo of its own requests.
        SimLine::Options l = lineOptions(o);
        l.seed = o.seed + 2;
        l.echo = false;
        const auto log = [](const std::string& text, bool always) { simLog("modbus-tcp " + text, always); };
        m_gatewayLine = std::make_unique<SimLine>(on, l, log, named);
        m_gateway = std::make_unique<SimGateway>(*m_gatewayLine, o.baud, 100, log);
    }
}

void Simulator::toPty(std::int64_t now) {
    const ByteArray out = m_ptyLine->take(now);
    if (out.empty()) return;
    const ssize_t w = write(m_master, out.data(), out.size());
    if (w < 0 && errno != EAGAIN && errno != EINTR) {
        simLog(std::string("TX error: ") + std::strerror(errno), true);
    } else if (w < static_cast<ssize_t>(out.size())) {
        // Nobody drains the line: what does not fit is lost, as on a wire.
        if (!m_overflowLogged) simLog("TX lost: the port's input buffer is full", true);
        m_overflowLogged = true;
    }
}

void Simulator::toTcp(std::int64_t now) {
    // Bytes come due at the line rate; with no client connected they are lost.
    const ByteArray out = m_tcpLine->take(now);
    std::string closed;
    if (!out.empty() && m_tcp->clientFd() >= 0 && !m_tcp->write(out.data(), out.size(), closed)) simLog(closed, true);
}

void Simulator::toGateway(std::int64_t now) {
    const ByteArray out = m_gateway->take(now);
    std::string closed;
    if (!out.empty() && m_gatewayTcp->clientFd() >= 0 && !m_gatewayTcp->write(out.data(), out.size(), closed))
        simLog(closed, true);
}

std::int64_t Simulator::nextDeadline() const {
    std::int64_t d = -1;
    for (const SimLine* line : {m_ptyLine.get(), m_tcpLine.get()}) {
        const std::int64_t t = line ? line->nextDeadline() : -1;
        if (t >= 0 && (d < 0 || t < d)) d = t;
    }
    const std::int64_t g = m_gateway ? m_gateway->nextDeadline() : -1;
    if (g >= 0 && (d < 0 || g < d)) d = g;
    return d;
}

// target: "N" (the only module) or "A:N" (the module at station address A).
bool Simulator::setPoint(const std::string& cmd, const std::string& target, const std::string& value) {
    const int count = cmd == "in" ? 4 : 6;
    SimModule* m = nullptr;
    std::string point = target;
    const std::size_t colon = target.find(':');
    if (colon != std::string::npos) {
        int address = 0;
        if (!NumberText::Parse(target.substr(0, colon), 0, 65535, address)) return false;
        for (SimModule& each : m_mods) {
            if (each.address() == address) {
                m = &each;
                break;
            }
        }
        if (!m) {
            std::fprintf(stderr, "%s error: no module at station %d\n", simStamp().c_str(), address);
            return true;
        }
        point = target.substr(colon + 1);
    } else if (m_mods.size() == 1) {
        m = &m_mods.front();
    } else if (m_mods.empty()) {
        std::fprintf(stderr, "%s error: no module on the line\n", simStamp().c_str());
        return true;
    } else {
        std::fprintf(stderr, "%s error: name the module: %s A:N V (A its station address)\n", simStamp().c_str(),
                     cmd.c_str());
        return true;
    }
    int n = 0;
    if (!NumberText::Parse(point, 1, count, n) || (value != "0" && value != "1")) return false;
    if (cmd == "in") m->setInput(n, value == "1");
    else m->setRelay(n, value == "1");
    simLog(cmd + " " + target + " = " + value, true);
    return true;
}

void Simulator::status() {
    for (const SimModule& m : m_mods) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "status: address %u, rate %d (code %d), inputs 0x%X, relays 0x%02X", m.address(),
                      m.rate(), m.baudCode(), m.inputs(), m.relays());
        simLog(buf, true);
    }
    if (m_mods.empty()) simLog("status: no module on the line", true);
    for (const SimLine* line : {m_ptyLine.get(), m_tcpLine.get(), m_gatewayLine.get()}) {
        if (!line) continue;
        const SimLine::Counts& c = line->counts();
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "status: %s line: %u answers, %u dropped, %u corrupted, %u late, %u collisions, "
                      "%u noise bursts",
                      line == m_ptyLine.get()   ? "pty"
                      : line == m_tcpLine.get() ? "tcp"
                                                : "modbus-tcp",
                      c.answers, c.dropped, c.corrupted, c.late, c.collisions, c.noiseBursts);
        simLog(buf, true);
    }
}

bool Simulator::onStdinLine(const std::string& line) {
    std::istringstream in(line);
    std::string cmd, extra;
    in >> cmd;
    if (cmd.empty()) return true;
    if (cmd == "quit") return false;
    if (cmd == "status") {
        status();
        return true;
    }
    if (cmd == "in" || cmd == "relay") {
        std::string target, value;
        in >> target >> value;
        if (!(in >> extra) && !value.empty() && setPoint(cmd, target, value)) return true;
    }
    std::fprintf(stderr, "%s error: unknown command \"%s\" (in [A:]N V | relay [A:]N V | status | quit)\n",
                 simStamp().c_str(), line.c_str());
    return true;
}

int Simulator::run() {
    while (m_exit < 0) step();
    return m_exit;
}

void Simulator::step() {
    PollSet p;
    const int sigAt = p.watch(g_signalPipe[0]);
    const int ptyAt = p.watch(m_master, !m_opt.stall);
    const int listenAt = p.watch(m_tcp ? m_tcp->listenFd() : -1);
    const int clientAt = p.watch(m_tcp ? m_tcp->clientFd() : -1);
    const int stdinAt = p.watch(m_stdin.pollFd(simNowNs()));
    const int gwListenAt = p.watch(m_gatewayTcp ? m_gatewayTcp->listenFd() : -1);
    const int gwClientAt = p.watch(m_gatewayTcp ? m_gatewayTcp->clientFd() : -1);
    if (p.wait(waitMs()) < 0 && errno != EINTR) {
        simLog(std::string("poll failed: ") + std::strerror(errno), true);
        m_exit = 1;
        return;
    }
    const std::int64_t now = simNowNs();
    if (p.ready(sigAt)) onSignals();
    if (m_exit >= 0) return;
    if (p.ready(ptyAt)) fromPty(now);
    if (m_exit >= 0) return;
    if (p.ready(listenAt)) {
        const unsigned before = m_tcp->clientsTaken();
        const std::string what = m_tcp->accept(now);
        if (!what.empty()) simLog(what, true);
        // Nothing meant for the client before goes to the new one.
        if (m_tcp->clientsTaken() != before) m_tcpLine->dropPending();
    }
    if (p.ready(clientAt)) fromTcp(now);
    if (p.ready(gwListenAt)) {
        const unsigned before = m_gatewayTcp->clientsTaken();
        const std::string what = m_gatewayTcp->accept(now);
        if (!what.empty()) simLog("modbus-tcp " + what, true);
        if (m_gatewayTcp->clientsTaken() != before) {
            m_gateway->reset();
            m_gatewayLine->dropPending();
        }
    }
    if (p.ready(gwClientAt)) fromGateway(now);
    if (m_exit < 0 && p.ready(stdinAt)) fromStdin(now);
    if (m_exit >= 0) return;
    if (m_ptyLine) {
        toPty(now);
        // The line is closed as the process ends.
        if (m_ptyLine->hungUp()) m_exit = 0;
    }
    if (m_tcpLine) toTcp(now);
    if (m_gateway) toGateway(now);
}

// Until the next deadline of a line, rounded up, or the next look at the
// terminal; -1 (no limit) when neither.
int Simulator::waitMs() const {
    const std::int64_t deadline = nextDeadline();
    const int recheck = m_stdin.recheckMs();
    if (deadline < 0) return recheck;
    const std::int64_t left = deadline - simNowNs();
    const int ms = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
    return recheck >= 0 && recheck < ms ? recheck : ms;
}

void Simulator::onSignals() {
    char sigs[16];
    ssize_t n;
    while ((n = read(g_signalPipe[0], sigs, sizeof sigs)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (sigs[i] == SIGCONT) {
                m_stdin.continued();
            } else if (m_exit < 0) {
                simLog("signal: ending", true);
                m_exit = 0;
            }
        }
    }
}

void Simulator::fromPty(std::int64_t now) {
    std::uint8_t buf[4096];
    const ssize_t n = read(m_master, buf, sizeof buf);
    if (n > 0) {
        m_ptyLine->receive(buf, static_cast<std::size_t>(n), now, ptyLineRate(m_master));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
        simLog(std::string("read failed: ") + std::strerror(errno), true);
        m_exit = 1;
    }
}

void Simulator::fromTcp(std::int64_t now) {
    std::uint8_t buf[4096];
    std::string closed;
    const std::size_t n = m_tcp->read(buf, sizeof buf, closed, now);
    // The server's serial side runs at the rate it was set to: the module's starting rate.
    if (n > 0) m_tcpLine->receive(buf, n, now, m_opt.baud);
    if (!closed.empty()) simLog(closed, true);
}

void Simulator::fromGateway(std::int64_t now) {
    std::uint8_t buf[4096];
    std::string closed;
    const std::size_t n = m_gatewayTcp->read(buf, sizeof buf, closed, now);
    if (n > 0) m_gateway->receive(buf, n, now);
    if (!closed.empty()) {
        simLog("modbus-tcp " + closed, true);
        m_gateway->reset();
    }
}

void Simulator::fromStdin(std::int64_t now) {
    switch (m_stdin.read([this](const std::string& line) { return onStdinLine(line); }, now)) {
    case SimStdin::Read::Quit: m_exit = 0; break;
    case SimStdin::Read::End:
        if (m_opt.exitOnEof) m_exit = 0;
        break;
    case SimStdin::Read::Lines: break;
    }
}

std::vector<SimModule> makeModules(const SimOptions& opt) {
    std::vector<SimModule> modules;
    const std::vector<int> addresses = opt.mute          ? std::vector<int>{}
                                       : opt.bus.empty() ? std::vector<int>{opt.address}
                                                         : opt.bus;
    for (int address : addresses) {
        SimModule module(static_cast<std::uint16_t>(address), static_cast<std::uint8_t>(opt.inputs),
                         static_cast<std::uint8_t>(opt.relays), SimModule::codeForRate(opt.baud));
        for (int n : opt.stuckRelays) module.setStuckRelay(n);
        for (int n : opt.deadInputs) module.setDeadInput(n);
        module.setLoopback(opt.loopback);
        if (opt.failRegister >= 0)
            module.setFailingRegister(static_cast<std::uint16_t>(opt.failRegister),
                                      static_cast<std::uint8_t>(opt.failCode));
        modules.push_back(module);
    }
    return modules;
}

// Prints the lines clients connect to, one each, and logs what runs where.
void announce(const SimOptions& opt, const std::vector<SimModule>& modules, const std::string& device,
              const SimTcp* tcp, const SimTcp* gatewayTcp) {
    const std::string tcpUrl = tcp ? "tcp://127.0.0.1:" + std::to_string(tcp->port()) : std::string();
    const std::string gatewayUrl =
        gatewayTcp ? "modbus-tcp://127.0.0.1:" + std::to_string(gatewayTcp->port()) : std::string();
    for (const std::string* line : {&device, &tcpUrl, &gatewayUrl}) {
        if (!line->empty()) std::printf("%s\n", line->c_str());
    }
    std::fflush(stdout);
    std::string stations;
    for (const SimModule& m : modules) stations += (stations.empty() ? "" : ",") + std::to_string(m.address());
    const std::string who = modules.empty() ? "no module (an adapter alone)"
                            : modules.size() == 1
                                ? "module at " + std::to_string(opt.baud) + " bit/s, station address " + stations
                                : std::to_string(modules.size()) + " modules at " + std::to_string(opt.baud) +
                                      " bit/s, station addresses " + stations;
    simLog(who + (device.empty() ? std::string() : ", device " + device) +
               (opt.link.empty() ? std::string() : ", link " + opt.link) + (tcp ? ", " + tcpUrl : std::string()) +
               (gatewayTcp ? ", " + gatewayUrl : std::string()) + (opt.echo ? ", echo" : "") +
               (opt.noise ? ", noise" : ""),
           true);
}

}   // namespace

int main(int argc, char** argv) {
    SimOptions opt;
    if (!parseSimOptions(argc, argv, opt)) return 2;
    simSetQuiet(opt.quiet);
    std::vector<SimModule> modules = makeModules(opt);

    SimPty pty;
    if (!pty.open(opt.baud) || !catchSignals()) return 1;
    if (!opt.link.empty() && !makeLink(opt.link, pty.path())) return 1;
    std::unique_ptr<SimTcp> tcp, gatewayTcp;
    if (opt.tcpPort >= 0 && !(tcp = listenOn(opt.tcpPort, ""))) return 1;
    if (opt.gatewayPort >= 0 && !(gatewayTcp = listenOn(opt.gatewayPort, "--modbus-tcp: "))) return 1;
    // With --no-pty the pseudo-terminal made above is given up before anyone sees it.
    if (opt.noPty) pty.close();
    announce(opt, modules, opt.noPty ? std::string() : pty.path(), tcp.get(), gatewayTcp.get());

    Simulator sim(opt, modules, pty.master(), tcp.get(), gatewayTcp.get());
    const int rc = sim.run();
    if (!opt.link.empty()) removeLink(opt.link, pty.path());
    return rc;
}
