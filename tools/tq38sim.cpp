// tq38sim: the TQ38 digital I/O module simulated on a pseudo-terminal.
//
// Prints the slave device path as its first line on stdout, then answers
// Modbus RTU requests there as the module does, at its own line rate only.
// The line itself (several modules, an echoing adapter, noise, answer faults)
// is SimLine; with --tcp a device server on 127.0.0.1 carries the same frames,
// with --modbus-tcp a Modbus TCP gateway (SimGateway) puts them on a line of its own.
// stdin commands: "in [A:]N V", "relay [A:]N V", "status", "quit". Log on stderr.
#include "FrameCodec.h"
#include "PtySpeed.h"
#include "SimGateway.h"
#include "SimLine.h"
#include "SimModule.h"
#include "SimTcp.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Options {
    int address = 1;
    int inputs = 0;
    int relays = 0;
    int baud = 9600;
    int replyDelayMs = 5;
    std::string link;
    bool quiet = false;
    bool exitOnEof = false;
    std::vector<int> stuckRelays;
    std::vector<int> deadInputs;
    bool loopback = false;
    int failRegister = -1;
    int failCode = 4;
    std::vector<int> bus;   // station addresses of the modules on the line
    bool mute = false;      // no module: an adapter alone
    bool echo = false;
    bool noPty = false;
    int tcpPort = -1;
    int gatewayPort = -1;   // --modbus-tcp
    double dropPct = 0;
    double corruptPct = 0;
    int lateMs = 0;
    double latePct = 100;
    bool noise = false;
    int noiseGapMs = 500;
    std::uint32_t seed = 1;
    bool stall = false;
    int hangUpAfter = -1;
};

const char kUsage[] = "usage: tq38sim [--baud N] [--address A] [--inputs MASK] [--relays MASK]\n"
                      "               [--reply-delay MS] [--link PATH] [--quiet] [--exit-on-eof]\n"
                      "               [--stuck-relay N]... [--dead-input N]... [--loopback]\n"
                      "               [--fail-register REG [--fail-code C]]\n"
                      "               [--bus A,B,...] [--mute] [--echo] [--noise [--noise-gap MS]]\n"
                      "               [--tcp PORT] [--modbus-tcp PORT] [--no-pty] [--drop PCT] [--corrupt PCT]\n"
                      "               [--late MS [--late-pct PCT]] [--seed N] [--stall] [--hang-up-after N]\n"
                      "  --baud N         module rate: 300 600 1200 2400 4800 9600 19200 38400\n"
                      "                   43000 56000 57600 115200 (default 9600)\n"
                      "  --address A      station address 0..65535 (default 1)\n"
                      "  --inputs MASK    inputs 1..4 as bits 0..3 (default 0)\n"
                      "  --relays MASK    relays 1..6 as bits 0..5 (default 0)\n"
                      "  --reply-delay MS pause before a reply (default 5)\n"
                      "  --link PATH      keep a symbolic link PATH to the device while running\n"
                      "  --quiet          log no frames\n"
                      "  --exit-on-eof    end when stdin reaches its end\n"
                      "  --stuck-relay N  relay N (1..6) keeps its state whatever is written\n"
                      "  --dead-input N   input N (1..4) always reads 0\n"
                      "  --loopback       input N (1..4) is wired to relay N\n"
                      "  --fail-register REG  answer requests touching register REG with an exception\n"
                      "  --fail-code C    that exception's code (default 4, server device failure)\n"
                      "line:\n"
                      "  --bus A,B,...    several modules on one line at station addresses A, B, ...\n"
                      "                   (1..247, distinct); each answers its own station and all\n"
                      "                   answer station 0 at once, their answers overlapping on the\n"
                      "                   line (each module turns around 3 bit times after the one\n"
                      "                   before it; the line reads 0 while any module sends a 0).\n"
                      "                   The other module options apply to every module\n"
                      "  --mute           no module on the line: an adapter alone\n"
                      "  --echo           the adapter hears itself: every byte sent comes back at\n"
                      "                   once, at any rate, ahead of the answer\n"
                      "  --noise          the idle line delivers bursts of 1..8 random bytes, the gap\n"
                      "                   before each drawn evenly from 0..2 x the mean gap; the module\n"
                      "                   is not disturbed by it\n"
                      "  --noise-gap MS   the mean gap between noise bursts (default 500)\n"
                      "  --tcp PORT       also listen on 127.0.0.1:PORT (0: a free port) as a serial\n"
                      "                   device server in transparent mode: raw frames, one client at\n"
                      "                   a time (a new client replaces one that has sent nothing for\n"
                      "                   1 s; while it is active, newcomers are closed at once), the\n"
                      "                   answers paced at the line rate; the server's\n"
                      "                   serial side stays at the --baud rate. Prints\n"
                      "                   tcp://127.0.0.1:PORT as the line after the device. Each\n"
                      "                   host (pseudo-terminal, TCP client) has its own line to the\n"
                      "                   same modules; the TCP line draws its faults and noise from\n"
                      "                   seed N+1\n"
                      "  --modbus-tcp PORT  also listen on 127.0.0.1:PORT (0: a free port) as a Modbus TCP\n"
                      "                   gateway with the module(s) behind it on a line of its own at\n"
                      "                   the --baud rate: one client at a time, one request at a time;\n"
                      "                   exception 0B when no answer comes within 100 ms after the\n"
                      "                   request left, 0A for unit ids above 247. Prints\n"
                      "                   modbus-tcp://127.0.0.1:PORT as the line after the device (and\n"
                      "                   after the tcp:// one); that line draws its faults from seed N+2\n"
                      "  --no-pty         with --tcp or --modbus-tcp: no pseudo-terminal; the first line is\n"
                      "                   the tcp:// or modbus-tcp:// one\n"
                      "faults (each module answer; drop and corrupt share one draw, PCT 0..100):\n"
                      "  --drop PCT       this share of answers is not sent (default 0)\n"
                      "  --corrupt PCT    this share has one bit of one byte flipped (default 0)\n"
                      "  --late MS        answers come MS later than usual (default 0: never)\n"
                      "  --late-pct PCT   the share of answers that are late (default 100)\n"
                      "  --seed N         seed of the faults and the noise (default 1)\n"
                      "  --stall          never read the line: what the host writes backs up (a stalled line)\n"
                      "  --hang-up-after N  answer N requests, then close the line when the next one\n"
                      "                   arrives and end (like a pulled adapter)\n"
                      "stdin: in [A:]N V | relay [A:]N V | status | quit\n"
                      "  (A: the module's station address; needed with --bus)\n";

std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string stamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

bool g_quiet = false;

void logLine(const std::string& text, bool always = false) {
    if (g_quiet && !always) return;
    std::fprintf(stderr, "%s %s\n", stamp().c_str(), text.c_str());
}

bool parseInt(const char* text, long lo, long hi, int& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (errno || *end || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// A share in percent: a number 0..100, decimals allowed.
bool parsePercent(const char* text, double& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno || *end || !(v >= 0 && v <= 100)) return false;
    out = v;
    return true;
}

bool parseSeed(const char* text, unsigned long& out) {
    if (!text || !*text || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(text, &end, 0);
    return !errno && !*end && out <= 0xFFFFFFFFul;
}

// "A,B,C": distinct station addresses 1..247.
bool parseBus(const char* text, std::vector<int>& out) {
    out.clear();
    std::istringstream in(text ? text : "");
    std::string item;
    while (std::getline(in, item, ',')) {
        int a = 0;
        if (!parseInt(item.c_str(), 1, 247, a) || std::find(out.begin(), out.end(), a) != out.end()) {
            std::fprintf(stderr, "tq38sim: --bus needs distinct station addresses 1..247, like 1,5,9 (\"%s\")\n",
                         item.c_str());
            return false;
        }
        out.push_back(a);
    }
    if (out.empty() || (text && text[std::strlen(text) - 1] == ',')) {
        std::fprintf(stderr, "tq38sim: --bus needs a list of station addresses, like 1,5,9\n");
        return false;
    }
    return true;
}

bool parseOptions(int argc, char** argv, Options& o) {
    bool addressGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](long lo, long hi, int& out) {
            if (i + 1 >= argc || !parseInt(argv[i + 1], lo, hi, out)) {
                std::fprintf(stderr, "tq38sim: bad or missing value for %s\n", a.c_str());
                return false;
            }
            ++i;
            return true;
        };
        if (a == "--baud") {
            if (!value(1, 10000000, o.baud)) return false;
            if (SimModule::codeForRate(o.baud) < 0) {
                std::fprintf(stderr, "tq38sim: %d is not a rate of the module\n", o.baud);
                return false;
            }
        } else if (a == "--address") {
            if (!value(0, 65535, o.address)) return false;
            addressGiven = true;
        } else if (a == "--inputs") {
            if (!value(0, 0x0F, o.inputs)) return false;
        } else if (a == "--relays") {
            if (!value(0, 0x3F, o.relays)) return false;
        } else if (a == "--reply-delay") {
            if (!value(0, 60000, o.replyDelayMs)) return false;
        } else if (a == "--link") {
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fprintf(stderr, "tq38sim: missing path for --link\n");
                return false;
            }
            o.link = argv[++i];
        } else if (a == "--stuck-relay") {
            int n = 0;
            if (!value(1, 6, n)) return false;
            o.stuckRelays.push_back(n);
        } else if (a == "--dead-input") {
            int n = 0;
            if (!value(1, 4, n)) return false;
            o.deadInputs.push_back(n);
        } else if (a == "--fail-register") {
            if (!value(0, 0xFFFF, o.failRegister)) return false;
        } else if (a == "--fail-code") {
            if (!value(1, 0xFF, o.failCode)) return false;
        } else if (a == "--bus") {
            if (!parseBus(i + 1 < argc ? argv[++i] : nullptr, o.bus)) return false;
        } else if (a == "--tcp") {
            if (!value(0, 65535, o.tcpPort)) return false;
        } else if (a == "--modbus-tcp") {
            if (!value(0, 65535, o.gatewayPort)) return false;
        } else if (a == "--drop" || a == "--corrupt" || a == "--late-pct") {
            double& pct = a == "--drop" ? o.dropPct : a == "--corrupt" ? o.corruptPct : o.latePct;
            if (i + 1 >= argc || !parsePercent(argv[i + 1], pct)) {
                std::fprintf(stderr, "tq38sim: %s needs a share in percent, 0..100\n", a.c_str());
                return false;
            }
            ++i;
        } else if (a == "--late") {
            if (!value(0, 60000, o.lateMs)) return false;
        } else if (a == "--noise-gap") {
            if (!value(1, 600000, o.noiseGapMs)) return false;
        } else if (a == "--seed") {
            unsigned long seed = 0;
            if (i + 1 >= argc || !parseSeed(argv[i + 1], seed)) {
                std::fprintf(stderr, "tq38sim: bad or missing value for --seed (0..4294967295)\n");
                return false;
            }
            o.seed = static_cast<std::uint32_t>(seed);
            ++i;
        } else if (a == "--mute") {
            o.mute = true;
        } else if (a == "--echo") {
            o.echo = true;
        } else if (a == "--noise") {
            o.noise = true;
        } else if (a == "--no-pty") {
            o.noPty = true;
        } else if (a == "--hang-up-after") {
            if (!value(0, 1000000, o.hangUpAfter)) return false;
        } else if (a == "--stall") {
            o.stall = true;
        } else if (a == "--loopback") {
            o.loopback = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--exit-on-eof") {
            o.exitOnEof = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            std::fprintf(stderr, "tq38sim: unknown option %s\n%s", a.c_str(), kUsage);
            return false;
        }
    }
    const char* conflict = nullptr;
    if (o.noPty && o.tcpPort < 0 && o.gatewayPort < 0) conflict = "--no-pty needs --tcp PORT or --modbus-tcp PORT";
    else if (o.noPty && !o.link.empty()) conflict = "--link needs the pseudo-terminal (drop --no-pty)";
    else if (o.dropPct + o.corruptPct > 100) conflict = "--drop and --corrupt together exceed 100 %";
    else if (o.mute && !o.bus.empty()) conflict = "--mute and --bus exclude each other";
    else if (!o.bus.empty() && addressGiven)
        conflict = "--address and --bus exclude each other (--bus names the addresses)";
    if (conflict) {
        std::fprintf(stderr, "tq38sim: %s\n", conflict);
        return false;
    }
    return true;
}

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
    errno = saved;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Replaces an existing symbolic link; refuses to replace anything else.
bool makeLink(const std::string& link, const std::string& target) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "tq38sim: %s exists and is not a symbolic link\n", link.c_str());
            return false;
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "tq38sim: cannot create link %s: %s\n", link.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// A listener on 127.0.0.1:port; nullptr, with a message after `what`, when it cannot listen.
std::unique_ptr<SimTcp> listenOn(int port, const char* what) {
    auto tcp = std::make_unique<SimTcp>();
    if (tcp->listen(port)) return tcp;
    std::fprintf(stderr, "tq38sim: %s%s\n", what, tcp->error().c_str());
    return nullptr;
}

// Removes the link only while it still points to our device.
void removeLink(const std::string& link, const std::string& target) {
    char buf[4096];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n < 0) return;
    buf[n] = '\0';
    if (target == buf) unlink(link.c_str());
}

// The event loop: the pseudo-terminal, the device server's listener and
// client, stdin. Each host (the pseudo-terminal's client, the TCP client) has
// its own SimLine to the same modules.
class Simulator {
public:
    Simulator(const Options& o, std::vector<SimModule>& modules, int master, SimTcp* tcp, SimTcp* gatewayTcp);

    // Returns the process exit code.
    int run();

private:
    bool onStdinLine(const std::string& line);   // false: quit
    bool setPoint(const std::string& cmd, const std::string& target, const std::string& value);
    void status();
    std::int64_t nextDeadline() const;
    void toPty(std::int64_t now);
    void toTcp(std::int64_t now);
    void toGateway(std::int64_t now);

    const Options& m_opt;
    std::vector<SimModule>& m_mods;
    int m_master;
    SimTcp* m_tcp;
    std::unique_ptr<SimLine> m_ptyLine;
    std::unique_ptr<SimLine> m_tcpLine;
    SimTcp* m_gatewayTcp;
    std::unique_ptr<SimLine> m_gatewayLine;
    std::unique_ptr<SimGateway> m_gateway;
    std::string m_stdinBuf;
    bool m_stdinOpen = true;
    bool m_overflowLogged = false;
};

SimLine::Options lineOptions(const Options& o) {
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

Simulator::Simulator(const Options& o, std::vector<SimModule>& modules, int master, SimTcp* tcp, SimTcp* gatewayTcp)
    : m_opt(o), m_mods(modules), m_master(master), m_tcp(tcp), m_gatewayTcp(gatewayTcp) {
    std::vector<SimModule*> on;
    for (SimModule& m : m_mods) on.push_back(&m);
    const bool named = m_mods.size() > 1;
    if (m_master >= 0) {
        SimLine::Options l = lineOptions(o);
        l.hangUpAfter = o.hangUpAfter;
        m_ptyLine = std::make_unique<SimLine>(on, l, logLine, named);
    }
    if (m_tcp) {
        // Its own generators, so the two lines do not draw the same faults.
        SimLine::Options l = lineOptions(o);
        l.seed = o.seed + 1;
        m_tcpLine = std::make_unique<SimLine>(
            on, l, [](const std::string& text, bool always) { logLine("tcp " + text, always); }, named);
    }
    if (m_gatewayTcp) {
        // A gateway's serial line carries no echo of its own requests.
        SimLine::Options l = lineOptions(o);
        l.seed = o.seed + 2;
        l.echo = false;
        const auto log = [](const std::string& text, bool always) { logLine("modbus-tcp " + text, always); };
        m_gatewayLine = std::make_unique<SimLine>(on, l, log, named);
        m_gateway = std::make_unique<SimGateway>(*m_gatewayLine, o.baud, 100, log);
    }
}

void Simulator::toPty(std::int64_t now) {
    const ByteArray out = m_ptyLine->take(now);
    if (out.empty()) return;
    const ssize_t w = write(m_master, out.data(), out.size());
    if (w < 0 && errno != EAGAIN && errno != EINTR) {
        logLine(std::string("TX error: ") + std::strerror(errno), true);
    } else if (w < static_cast<ssize_t>(out.size())) {
        // Nobody drains the line: what does not fit is lost, as on a wire.
        if (!m_overflowLogged) logLine("TX lost: the port's input buffer is full", true);
        m_overflowLogged = true;
    }
}

void Simulator::toTcp(std::int64_t now) {
    // Bytes come due at the line rate; with no client connected they are lost.
    const ByteArray out = m_tcpLine->take(now);
    std::string closed;
    if (!out.empty() && m_tcp->clientFd() >= 0 && !m_tcp->write(out.data(), out.size(), closed)) logLine(closed, true);
}

void Simulator::toGateway(std::int64_t now) {
    const ByteArray out = m_gateway->take(now);
    std::string closed;
    if (!out.empty() && m_gatewayTcp->clientFd() >= 0 && !m_gatewayTcp->write(out.data(), out.size(), closed))
        logLine(closed, true);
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
        if (!parseInt(target.substr(0, colon).c_str(), 0, 65535, address)) return false;
        for (SimModule& each : m_mods) {
            if (each.address() == address) {
                m = &each;
                break;
            }
        }
        if (!m) {
            std::fprintf(stderr, "%s error: no module at station %d\n", stamp().c_str(), address);
            return true;
        }
        point = target.substr(colon + 1);
    } else if (m_mods.size() == 1) {
        m = &m_mods.front();
    } else if (m_mods.empty()) {
        std::fprintf(stderr, "%s error: no module on the line\n", stamp().c_str());
        return true;
    } else {
        std::fprintf(stderr, "%s error: name the module: %s A:N V (A its station address)\n", stamp().c_str(),
                     cmd.c_str());
        return true;
    }
    int n = 0;
    if (!parseInt(point.c_str(), 1, count, n) || (value != "0" && value != "1")) return false;
    if (cmd == "in") m->setInput(n, value == "1");
    else m->setRelay(n, value == "1");
    logLine(cmd + " " + target + " = " + value, true);
    return true;
}

void Simulator::status() {
    for (const SimModule& m : m_mods) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "status: address %u, rate %d (code %d), inputs 0x%X, relays 0x%02X", m.address(),
                      m.rate(), m.baudCode(), m.inputs(), m.relays());
        logLine(buf, true);
    }
    if (m_mods.empty()) logLine("status: no module on the line", true);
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
        logLine(buf, true);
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
                 stamp().c_str(), line.c_str());
    return true;
}

int Simulator::run() {
    // stdin stays blocking (its flags are shared with the shell); poll() says when a read returns at once.
    for (;;) {
        pollfd fds[7];
        nfds_t nfds = 0;
        auto watch = [&](int fd, bool on) {
            if (!on || fd < 0) return -1;
            fds[nfds] = {fd, POLLIN, 0};
            return static_cast<int>(nfds++);
        };
        const int sigAt = watch(g_signalPipe[0], true);
        const int ptyAt = watch(m_master, !m_opt.stall);
        const int listenAt = watch(m_tcp ? m_tcp->listenFd() : -1, true);
        const int clientAt = watch(m_tcp ? m_tcp->clientFd() : -1, true);
        const int stdinAt = watch(STDIN_FILENO, m_stdinOpen);
        const int gwListenAt = watch(m_gatewayTcp ? m_gatewayTcp->listenFd() : -1, true);
        const int gwClientAt = watch(m_gatewayTcp ? m_gatewayTcp->clientFd() : -1, true);
        auto ready = [&](int at) { return at >= 0 && (fds[at].revents & (POLLIN | POLLHUP | POLLERR)); };

        int timeoutMs = -1;
        const std::int64_t deadline = nextDeadline();
        if (deadline >= 0) {
            const std::int64_t left = deadline - nowNs();
            timeoutMs = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
        }
        const int r = poll(fds, nfds, timeoutMs);
        if (r < 0 && errno != EINTR) {
            logLine(std::string("poll failed: ") + std::strerror(errno), true);
            return 1;
        }
        const std::int64_t now = nowNs();
        if (r > 0 && ready(sigAt)) {
            logLine("signal: ending", true);
            return 0;
        }
        if (r > 0 && ready(ptyAt)) {
            std::uint8_t buf[4096];
            const ssize_t n = read(m_master, buf, sizeof buf);
            if (n > 0) {
                m_ptyLine->receive(buf, static_cast<std::size_t>(n), now, ptyLineRate(m_master));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                logLine(std::string("read failed: ") + std::strerror(errno), true);
                return 1;
            }
        }
        if (r > 0 && ready(listenAt)) {
            const std::string what = m_tcp->accept(now);
            if (!what.empty()) logLine(what, true);
        }
        if (r > 0 && ready(clientAt)) {
            std::uint8_t buf[4096];
            std::string closed;
            const std::size_t n = m_tcp->read(buf, sizeof buf, closed, now);
            // The server's serial side runs at the rate it was set to: the module's starting rate.
            if (n > 0) m_tcpLine->receive(buf, n, now, m_opt.baud);
            if (!closed.empty()) logLine(closed, true);
        }
        if (r > 0 && ready(gwListenAt)) {
            const std::string what = m_gatewayTcp->accept(now);
            if (!what.empty()) logLine("modbus-tcp " + what, true);
        }
        if (r > 0 && ready(gwClientAt)) {
            std::uint8_t buf[4096];
            std::string closed;
            const std::size_t n = m_gatewayTcp->read(buf, sizeof buf, closed, now);
            if (n > 0) m_gateway->receive(buf, n, now);
            if (!closed.empty()) {
                logLine("modbus-tcp " + closed, true);
                m_gateway->reset();
            }
        }
        if (r > 0 && ready(stdinAt)) {
            char buf[1024];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0) {
                m_stdinBuf.append(buf, static_cast<std::size_t>(n));
                std::size_t nl;
                while ((nl = m_stdinBuf.find('\n')) != std::string::npos) {
                    std::string line = m_stdinBuf.substr(0, nl);
                    m_stdinBuf.erase(0, nl + 1);
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (!onStdinLine(line)) return 0;
                }
                if (m_stdinBuf.size() > 4096) {
                    std::fprintf(stderr, "%s error: input line too long, discarded\n", stamp().c_str());
                    m_stdinBuf.clear();
                }
            } else if (n == 0 || errno != EINTR) {
                m_stdinOpen = false;
                if (m_opt.exitOnEof) return 0;
            }
        }
        if (m_ptyLine) {
            toPty(now);
            // The line is closed as the process ends.
            if (m_ptyLine->hungUp()) return 0;
        }
        if (m_tcpLine) toTcp(now);
        if (m_gateway) toGateway(now);
    }
}

}   // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parseOptions(argc, argv, opt)) return 2;
    g_quiet = opt.quiet;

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

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::fprintf(stderr, "tq38sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    const char* name = ptsname(master);
    if (!name) {
        std::fprintf(stderr, "tq38sim: ptsname failed: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string slavePath = name;
    // Held open for the whole run, so the master never sees a hang-up when a client closes.
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) {
        std::fprintf(stderr, "tq38sim: cannot open %s: %s\n", slavePath.c_str(), std::strerror(errno));
        return 1;
    }
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(slave, TCSANOW, &t);
    setPtyLineRate(slave, opt.baud);
    setNonBlocking(master);

    if (pipe(g_signalPipe) != 0) {
        std::fprintf(stderr, "tq38sim: pipe failed: %s\n", std::strerror(errno));
        return 1;
    }
    setNonBlocking(g_signalPipe[0]);
    setNonBlocking(g_signalPipe[1]);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!opt.link.empty() && !makeLink(opt.link, slavePath)) return 1;

    std::unique_ptr<SimTcp> tcp, gatewayTcp;
    if (opt.tcpPort >= 0 && !(tcp = listenOn(opt.tcpPort, ""))) return 1;
    if (opt.gatewayPort >= 0 && !(gatewayTcp = listenOn(opt.gatewayPort, "--modbus-tcp: "))) return 1;
    // With --no-pty the pseudo-terminal made above is given up before anyone sees it.
    const bool pty = !opt.noPty;
    if (!pty) {
        close(slave);
        close(master);
    }
    const std::string tcpUrl = tcp ? "tcp://127.0.0.1:" + std::to_string(tcp->port()) : std::string();
    if (pty) std::printf("%s\n", slavePath.c_str());
    if (tcp) std::printf("%s\n", tcpUrl.c_str());
    const std::string gatewayUrl =
        gatewayTcp ? "modbus-tcp://127.0.0.1:" + std::to_string(gatewayTcp->port()) : std::string();
    if (gatewayTcp) std::printf("%s\n", gatewayUrl.c_str());
    std::fflush(stdout);
    std::string stations;
    for (const SimModule& m : modules) stations += (stations.empty() ? "" : ",") + std::to_string(m.address());
    const std::string who = modules.empty() ? "no module (an adapter alone)"
                            : modules.size() == 1
                                ? "module at " + std::to_string(opt.baud) + " bit/s, station address " + stations
                                : std::to_string(modules.size()) + " modules at " + std::to_string(opt.baud) +
                                      " bit/s, station addresses " + stations;
    logLine(who + (pty ? ", device " + slavePath : std::string()) +
                (opt.link.empty() ? std::string() : ", link " + opt.link) + (tcp ? ", " + tcpUrl : std::string()) +
                (gatewayTcp ? ", " + gatewayUrl : std::string()) + (opt.echo ? ", echo" : "") +
                (opt.noise ? ", noise" : ""),
            true);

    Simulator sim(opt, modules, pty ? master : -1, tcp.get(), gatewayTcp.get());
    const int rc = sim.run();

    if (!opt.link.empty()) removeLink(opt.link, slavePath);
    if (pty) {
        close(slave);
        close(master);
    }
    return rc;
}
