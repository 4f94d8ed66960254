/*
 * Drives the simulator from a single poll: each step collects the descriptors, waits no longer
 * than the nearest deadline, handles what arrived and then sends the bytes now due. Bytes from a
 * host enter its line or the gateway through receive() and leave through take(now), so the pacing
 * follows the clock value handed in. m_exit ends everything: below 0 run() keeps stepping, and
 * from 0 up it is the process exit code. A line is built only for a host that is there, or for one
 * that can be plugged in later, so its pointer may be null.
 */
#include "SimLoop.h"

#include "NumberText.h"
#include "SimIo.h"
#include "SimLog.h"
#include "SimPlug.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <unistd.h>

namespace {

// The descriptors one wait of the loop watches for input.
class PollSet {
public:
    // Watches fd when on and fd >= 0; its index for ready(), or -1.
    int watch(int fd, bool on = true, short events = POLLIN) {
        if (!on || fd < 0) return -1;
        m_fds[m_n].fd = fd;   // on Windows a SOCKET (see SimIo.h)
        m_fds[m_n].events = events;
        m_fds[m_n].revents = 0;
        return static_cast<int>(m_n++);
    }
    // The result is kept because revents means nothing after a failed poll: with m_result at -1 or
    // 0, ready() answers false for every index.
    int wait(SimIo& io, int timeoutMs) { return m_result = io.poll(m_fds, m_n, timeoutMs); }
    bool ready(int at) const {
        return m_result > 0 && at >= 0 && (m_fds[at].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR));
    }

private:
    // step() fills eight entries at the most: signals, pseudo-terminal, two listeners, two
    // clients, stdin and log. watch() relies on that, so a ninth source needs a larger array.
    pollfd m_fds[8];
    nfds_t m_n = 0;
    int m_result = 0;
};

SimLine::Options lineOptions(const SimOptions& o) {
    SimLine::Options l;
    l.replyDelayMs = o.replyDelayMs;
    l.echo = o.echo;
    l.dropPct = o.dropPct;
    l.corruptPct = o.corruptPct;
    // With no delay set the share becomes 0, so that the default share of 100 percent marks no
    // answer as late.
    l.latePct = o.lateMs > 0 ? o.latePct : 0;
    l.lateMs = o.lateMs;
    l.noise = o.noise;
    l.noiseGapMs = o.noiseGapMs;
    l.seed = o.seed;
    return l;
}

}   // namespace

Simulator::Simulator(const SimOptions& o, std::vector<SimModule>& modules, SimIo& io, const Fds& fds, SimTcp* tcp,
                     SimTcp* gatewayTcp, SimLog& log)
    : m_opt(o), m_mods(modules), m_io(io), m_log(log), m_fds(fds), m_master(fds.master), m_tcp(tcp),
      m_gatewayTcp(gatewayTcp), m_stdin(io, log, fds.input) {
    m_log.setOutput(&io, fds.log, true);
    std::vector<SimModule*> on;
    for (SimModule& m : m_mods) on.push_back(&m);
    const bool named = m_mods.size() > 1;
    // An unplugged start has no master yet, but the line must exist: plugged() returns early
    // without one and would never take up the new device.
    if (m_master >= 0 || o.unplugged) {
        m_ptyOptions = lineOptions(o);
        m_ptyOptions.hangUpAfter = o.hangUpAfter;
        m_ptyLine = std::make_unique<SimLine>(on, m_ptyOptions, m_log.sink(), named);
    }
    if (m_tcp) {
        // Its own generators, so the two lines do not draw the same faults.
        SimLine::Options l = lineOptions(o);
        l.seed = o.seed + 1;
        m_tcpLine = std::make_unique<SimLine>(on, l, m_log.sink("tcp "), named);
    }
    if (m_gatewayTcp) {
        // A gateway's serial line carries no echo of its own requests.
        SimLine::Options l = lineOptions(o);
        l.seed = o.seed + 2;
        l.echo = false;
        const SimLog::Sink log = m_log.sink("modbus-tcp ");
        m_gatewayLine = std::make_unique<SimLine>(on, l, log, named);
        m_gateway = std::make_unique<SimGateway>(*m_gatewayLine, o.baud, 100, log);
    }
}

void Simulator::toPty(std::int64_t now) {
    const ByteArray out = m_ptyLine->take(now);
    if (out.empty()) return;
    const ssize_t w = m_io.write(m_master, out.data(), out.size());
    // EAGAIN passes on to the next branch with w at -1, below any size: the whole chunk counts as
    // lost, and it is not kept for another try.
    if (w < 0 && errno != EAGAIN && errno != EINTR) {
        m_log.log(std::string("TX error: ") + std::strerror(errno), true);
    } else if (w < static_cast<ssize_t>(out.size())) {
        // Nobody drains the line: what does not fit is lost, as on a wire.
        if (!m_overflowLogged) m_log.log("TX lost: the port's input buffer is full", true);
        m_overflowLogged = true;
    }
}

void Simulator::toTcp(std::int64_t now) {
    // Bytes come due at the line rate; with no client connected they are lost.
    const ByteArray out = m_tcpLine->take(now);
    std::string closed;
    if (!out.empty() && m_tcp->clientFd() >= 0 && !m_tcp->write(out.data(), out.size(), closed)) m_log.log(closed, true);
}

void Simulator::toGateway(std::int64_t now) {
    const ByteArray out = m_gateway->take(now);
    std::string closed;
    if (!out.empty() && m_gatewayTcp->clientFd() >= 0 && !m_gatewayTcp->write(out.data(), out.size(), closed))
        m_log.log(closed, true);
}

std::int64_t Simulator::nextDeadline() const {
    std::int64_t d = -1;
    for (const SimLine* line : {m_ptyLine.get(), m_tcpLine.get()}) {
        const std::int64_t t = line ? line->nextDeadline() : -1;
        // A deadline of -1 means none, hence both tests. With -1 and 700 from the lines and 300
        // from the gateway, d stays -1, becomes 700 and ends at 300.
        if (t >= 0 && (d < 0 || t < d)) d = t;
    }
    const std::int64_t g = m_gateway ? m_gateway->nextDeadline() : -1;
    if (g >= 0 && (d < 0 || g < d)) d = g;
    const std::int64_t p = m_plug ? m_plug->nextDeadline() : -1;
    if (p >= 0 && (d < 0 || p < d)) d = p;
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
        // False means malformed text and makes onStdinLine() print the forms it knows; the cases
        // below that return true have logged an error of their own, so no mistake is reported
        // twice.
        if (!NumberText::Parse(target.substr(0, colon), 0, 65535, address)) return false;
        for (SimModule& each : m_mods) {
            if (each.address() == address) {
                m = &each;
                break;
            }
        }
        if (!m) {
            m_log.log("error: no module at station " + std::to_string(address), true);
            return true;
        }
        point = target.substr(colon + 1);
    } else if (m_mods.size() == 1) {
        m = &m_mods.front();
    } else if (m_mods.empty()) {
        m_log.log("error: no module on the line", true);
        return true;
    } else {
        m_log.log("error: name the module: " + cmd + " A:N V (A its station address)", true);
        return true;
    }
    int n = 0;
    // For "relay 5:3 1", point is "3" here and must lie in 1..6; a value such as "01" or "on" is
    // refused, as only the plain digits count.
    if (!NumberText::Parse(point, 1, count, n) || (value != "0" && value != "1")) return false;
    if (cmd == "in") m->setInput(n, value == "1");
    else m->setRelay(n, value == "1");
    m_log.log(cmd + " " + target + " = " + value, true);
    return true;
}

void Simulator::status() {
    for (const SimModule& m : m_mods) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "status: address %u, rate %d (code %d), inputs 0x%X, relays 0x%02X", m.address(),
                      m.rate(), m.baudCode(), m.inputs(), m.relays());
        m_log.log(buf, true);
    }
    if (m_mods.empty()) m_log.log("status: no module on the line", true);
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
        m_log.log(buf, true);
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
    // The plug sees the line before in and relay are tried. What it takes may have changed the
    // device, so plugged() runs at once and a command behind it meets the new state.
    if (m_plug && m_plug->command(line, m_io.now())) {
        plugged();
        return true;
    }
    if (cmd == "in" || cmd == "relay") {
        std::string target, value;
        in >> target >> value;
        // A word too many is an error like one too few: "in 3 1 x" fills extra, "in 3" leaves
        // value empty, and both reach the message below.
        if (!(in >> extra) && !value.empty() && setPoint(cmd, target, value)) return true;
    }
    m_log.log("error: unknown command \"" + line + "\" (in [A:]N V | relay [A:]N V | status | quit)", true);
    return true;
}

Simulator::~Simulator() { m_log.setOutput(nullptr, STDERR_FILENO, false); }

int Simulator::run() {
    while (m_exit < 0) step();
    // The last lines get a second to go out; a log nobody takes does not hold the end.
    const std::int64_t until = m_io.now() + 1000000000LL;
    for (std::int64_t now = m_io.now(); m_log.pending() && now < until; now = m_io.now()) {
        PollSet p;
        const int logAt = p.watch(m_fds.log, true, POLLOUT);
        // The clock counts nanoseconds and poll milliseconds, rounded up: 1500000 left waits 2 ms.
        // Rounded down, the last fraction would become waits of 0 that spin.
        if (p.wait(m_io, static_cast<int>((until - now + 999999) / 1000000)) < 0 && errno != EINTR) break;
        if (p.ready(logAt)) m_log.flush();
    }
    return m_exit;
}

void Simulator::step() {
    PollSet p;
    const int sigAt = p.watch(m_fds.signals);
    const int ptyAt = p.watch(m_master, !m_opt.stall);
    const int listenAt = p.watch(m_tcp ? m_tcp->listenFd() : -1);
    const int clientAt = p.watch(m_tcp ? m_tcp->clientFd() : -1);
    const int stdinAt = p.watch(m_stdin.pollFd(m_io.now()));
    const int gwListenAt = p.watch(m_gatewayTcp ? m_gatewayTcp->listenFd() : -1);
    const int gwClientAt = p.watch(m_gatewayTcp ? m_gatewayTcp->clientFd() : -1);
    // Watched only while output is pending: a writable descriptor would end each wait at once and
    // keep the loop spinning.
    const int logAt = p.watch(m_fds.log, m_log.pending(), POLLOUT);
    // EINTR goes on as a wait that found nothing: ready() is false throughout, and only the work
    // due by time is done.
    if (p.wait(m_io, waitMs()) < 0 && errno != EINTR) {
        m_log.log(std::string("poll failed: ") + std::strerror(errno), true);
        m_exit = 1;
        return;
    }
    const std::int64_t now = m_io.now();
    if (p.ready(sigAt)) onSignals();
    if (m_exit >= 0) return;
    if (p.ready(ptyAt)) fromPty(now);
    if (m_exit >= 0) return;
    if (p.ready(listenAt)) {
        // The count tells a client that was taken from one turned away: only the former may
        // discard what is pending, or a refused newcomer would spoil a running exchange.
        const unsigned before = m_tcp->clientsTaken();
        const std::string what = m_tcp->accept(now);
        if (!what.empty()) m_log.log(what, true);
        // Nothing meant for the client before goes to the new one.
        if (m_tcp->clientsTaken() != before) m_tcpLine->dropPending();
    }
    if (p.ready(clientAt)) fromTcp(now);
    if (p.ready(gwListenAt)) {
        const unsigned before = m_gatewayTcp->clientsTaken();
        const std::string what = m_gatewayTcp->accept(now);
        if (!what.empty()) m_log.log("modbus-tcp " + what, true);
        if (m_gatewayTcp->clientsTaken() != before) {
            m_gateway->reset();
            m_gatewayLine->dropPending();
        }
    }
    if (p.ready(gwClientAt)) fromGateway(now);
    if (m_exit >= 0) return;
    if (m_plug) {
        m_plug->advance(now);
        plugged();
    }
    // The bytes due go out before a command typed meanwhile is looked at.
    if (m_ptyLine && m_master >= 0) {
        // Sent before hungUp() is asked, so that answers already due go out ahead of the end.
        toPty(now);
        // The line is closed as the process ends.
        if (m_ptyLine->hungUp()) m_exit = 0;
    }
    if (m_tcpLine) toTcp(now);
    if (m_gateway) toGateway(now);
    if (m_exit < 0 && p.ready(stdinAt)) fromStdin(now);
    if (p.ready(logAt)) m_log.flush();
}

// Until the next deadline of a line, rounded up, or the next look at the
// terminal; -1 (no limit) when neither.
int Simulator::waitMs() {
    const std::int64_t deadline = nextDeadline();
    const int recheck = m_stdin.recheckMs();
    if (deadline < 0) return recheck;
    const std::int64_t left = deadline - m_io.now();
    // Rounding up keeps the loop from waking just short of the deadline: 2300000 ns left waits 3
    // ms, and an overdue one 0.
    const int ms = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
    return recheck >= 0 && recheck < ms ? recheck : ms;
}

void Simulator::onSignals() {
    char sigs[16];
    ssize_t n;
    // Reads until nothing is left, which ends only because the descriptor does not block.
    while ((n = m_io.read(m_fds.signals, sigs, sizeof sigs)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
#ifdef SIGCONT
            if (sigs[i] == SIGCONT) {
                m_stdin.continued();
                continue;
            }
#endif
            if (m_exit < 0) {
                m_log.log("signal: ending", true);
                m_exit = 0;
            }
        }
    }
}

void Simulator::fromPty(std::int64_t now) {
    std::uint8_t buf[4096];
    const ssize_t n = m_io.read(m_master, buf, sizeof buf);
    // No data, EAGAIN, EINTR and EIO all leave the run going. Linux reports EIO on a master whose
    // other side nobody has open, which is normal between two clients.
    if (n > 0) {
        m_ptyLine->receive(buf, static_cast<std::size_t>(n), now, m_io.lineRate(m_master));
        if (m_plug) m_plug->fromHost(buf, static_cast<std::size_t>(n), now);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
        m_log.log(std::string("read failed: ") + std::strerror(errno), true);
        m_exit = 1;
    }
}

void Simulator::fromTcp(std::int64_t now) {
    std::uint8_t buf[4096];
    std::string closed;
    const std::size_t n = m_tcp->read(buf, sizeof buf, closed, now);
    // The server's serial side runs at the rate it was set to: the module's starting rate.
    if (n > 0) m_tcpLine->receive(buf, n, now, m_opt.baud);
    if (!closed.empty()) m_log.log(closed, true);
}

void Simulator::fromGateway(std::int64_t now) {
    std::uint8_t buf[4096];
    std::string closed;
    const std::size_t n = m_gatewayTcp->read(buf, sizeof buf, closed, now);
    if (n > 0) m_gateway->receive(buf, n, now);
    if (!closed.empty()) {
        m_log.log("modbus-tcp " + closed, true);
        // Nothing of the departed client's exchange may carry over to the next one.
        m_gateway->reset();
    }
}

void Simulator::fromStdin(std::int64_t now) {
    // The end of stdin ends the run only with --exit-on-eof, so that the simulator can go on
    // serving its hosts without commands.
    switch (m_stdin.read([this](const std::string& line) { return onStdinLine(line); }, now)) {
    case SimStdin::Read::Quit: m_exit = 0; break;
    case SimStdin::Read::End:
        if (m_opt.exitOnEof) m_exit = 0;
        break;
    case SimStdin::Read::Lines: break;
    }
}

