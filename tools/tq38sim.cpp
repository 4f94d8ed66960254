// tq38sim: the TQ38 digital I/O module simulated on a pseudo-terminal.
//
// Prints the slave device path as its first line on stdout, then answers
// Modbus RTU requests there as the module does, at its own line rate only.
// stdin commands: "in N V", "relay N V", "status", "quit". Log on stderr.
#include "FrameCodec.h"
#include "PtySpeed.h"
#include "SimModule.h"

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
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
    bool stall = false;
    int hangUpAfter = -1;
};

const char kUsage[] =
    "usage: tq38sim [--baud N] [--address A] [--inputs MASK] [--relays MASK]\n"
    "               [--reply-delay MS] [--link PATH] [--quiet] [--exit-on-eof]\n"
    "               [--stuck-relay N]... [--dead-input N]... [--loopback]\n"
    "               [--fail-register REG [--fail-code C]] [--stall] [--hang-up-after N]\n"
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
    "  --stall          never read the line: what the host writes backs up (a stalled line)\n"
    "  --hang-up-after N  answer N requests, then close the line when the next one\n"
    "                   arrives and end (like a pulled adapter)\n"
    "stdin: in N V | relay N V | status | quit\n";

std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string stamp()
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

bool g_quiet = false;

void logLine(const std::string& text, bool always = false)
{
    if (g_quiet && !always)
        return;
    std::fprintf(stderr, "%s %s\n", stamp().c_str(), text.c_str());
}

bool parseInt(const char* text, long lo, long hi, int& out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool parseOptions(int argc, char** argv, Options& o)
{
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
            if (!value(1, 10000000, o.baud))
                return false;
            if (SimModule::codeForRate(o.baud) < 0) {
                std::fprintf(stderr, "tq38sim: %d is not a rate of the module\n", o.baud);
                return false;
            }
        } else if (a == "--address") {
            if (!value(0, 65535, o.address))
                return false;
        } else if (a == "--inputs") {
            if (!value(0, 0x0F, o.inputs))
                return false;
        } else if (a == "--relays") {
            if (!value(0, 0x3F, o.relays))
                return false;
        } else if (a == "--reply-delay") {
            if (!value(0, 60000, o.replyDelayMs))
                return false;
        } else if (a == "--link") {
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fprintf(stderr, "tq38sim: missing path for --link\n");
                return false;
            }
            o.link = argv[++i];
        } else if (a == "--stuck-relay") {
            int n = 0;
            if (!value(1, 6, n))
                return false;
            o.stuckRelays.push_back(n);
        } else if (a == "--dead-input") {
            int n = 0;
            if (!value(1, 4, n))
                return false;
            o.deadInputs.push_back(n);
        } else if (a == "--fail-register") {
            if (!value(0, 0xFFFF, o.failRegister))
                return false;
        } else if (a == "--fail-code") {
            if (!value(1, 0xFF, o.failCode))
                return false;
        } else if (a == "--hang-up-after") {
            if (!value(0, 1000000, o.hangUpAfter))
                return false;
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
    return true;
}

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
    errno = saved;
}

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Replaces an existing symbolic link; refuses to replace anything else.
bool makeLink(const std::string& link, const std::string& target)
{
    struct stat st{};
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

// Removes the link only while it still points to our device.
void removeLink(const std::string& link, const std::string& target)
{
    char buf[4096];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n < 0)
        return;
    buf[n] = '\0';
    if (target == buf)
        unlink(link.c_str());
}

// A reply on its way out, paced at the rate the module had when it answered.
struct Outgoing {
    ByteArray bytes;
    int rate;
    std::int64_t startNs;   // when its first byte starts on the line
    std::size_t sent = 0;
    bool logged = false;
};

std::int64_t byteNs(int rate) { return 10LL * 1000000000 / rate; }   // 10 bits per byte

// Silence that ends a frame: 3.5 character times, at least 2 ms.
std::int64_t silenceNs(int rate)
{
    const std::int64_t t = 35LL * 1000000000 / rate;
    return t < 2000000 ? 2000000 : t;
}

class Simulator {
public:
    Simulator(const Options& o, SimModule& m, int master) : m_opt(o), m_mod(m), m_master(master) {}

    // Returns the process exit code.
    int run();

private:
    void onReceived(const std::uint8_t* data, std::size_t n, std::int64_t now);
    void processFrame(const ByteArray& frame, std::int64_t now);
    void transmit(std::int64_t now);
    bool onStdinLine(const std::string& line);   // false: quit
    std::int64_t nextDeadline() const;

    const Options& m_opt;
    SimModule& m_mod;
    int m_master;
    ByteArray m_rx;
    std::int64_t m_lastRxNs = 0;
    std::deque<Outgoing> m_tx;
    std::string m_stdinBuf;
    bool m_stdinOpen = true;
    bool m_overflowLogged = false;
    int m_answered = 0;
    bool m_hangUp = false;   // close the line and end
};

void Simulator::onReceived(const std::uint8_t* data, std::size_t n, std::int64_t now)
{
    m_rx.insert(m_rx.end(), data, data + n);
    m_lastRxNs = now;
    while (SimModule::startsWithRequest(m_rx)) {
        const ByteArray frame(m_rx.begin(), m_rx.begin() + 8);
        m_rx.erase(m_rx.begin(), m_rx.begin() + 8);
        processFrame(frame, now);
    }
    if (m_rx.size() > SimModule::MaxFrame) {
        logLine("RX " + FrameCodec::GetHEXString(m_rx));
        logLine("DROP overrun: more than 256 bytes without a pause");
        m_rx.clear();
    }
}

void Simulator::processFrame(const ByteArray& frame, std::int64_t now)
{
    logLine("RX " + FrameCodec::GetHEXString(frame));
    const int lineRate = ptyLineRate(m_master);
    const int rate = m_mod.rate();
    if (lineRate != rate) {
        logLine("DROP line rate " + std::to_string(lineRate) + ", module at " + std::to_string(rate));
        return;
    }
    if (m_opt.hangUpAfter >= 0 && m_answered >= m_opt.hangUpAfter) {
        logLine("hang-up: closing the line after " + std::to_string(m_answered) + " answers", true);
        m_hangUp = true;
        return;
    }
    const ByteArray reply = m_mod.handle(frame);
    if (reply.empty()) {
        logLine("DROP " + m_mod.dropReason());
        return;
    }
    ++m_answered;
    std::int64_t start = now + static_cast<std::int64_t>(m_opt.replyDelayMs) * 1000000;
    if (!m_tx.empty()) {
        const Outgoing& last = m_tx.back();
        const std::int64_t end = last.startNs + static_cast<std::int64_t>(last.bytes.size()) * byteNs(last.rate);
        if (end > start)
            start = end;
    }
    m_tx.push_back(Outgoing{reply, rate, start});
    if (m_mod.rate() != rate)
        logLine("baud code " + std::to_string(m_mod.baudCode()) + ": module now at " +
                std::to_string(m_mod.rate()) + " after this reply", true);
}

void Simulator::transmit(std::int64_t now)
{
    while (!m_tx.empty()) {
        Outgoing& o = m_tx.front();
        if (now < o.startNs)
            return;
        if (!o.logged) {
            logLine("TX " + FrameCodec::GetHEXString(o.bytes));
            o.logged = true;
        }
        // A byte is handed over once its ten bits have passed on the line.
        std::size_t due = static_cast<std::size_t>((now - o.startNs) / byteNs(o.rate));
        if (due > o.bytes.size())
            due = o.bytes.size();
        if (due > o.sent) {
            const ssize_t w = write(m_master, o.bytes.data() + o.sent, due - o.sent);
            if (w > 0) {
                o.sent += static_cast<std::size_t>(w);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                logLine(std::string("TX error: ") + std::strerror(errno), true);
                o.sent = o.bytes.size();
            } else if (w < 0 && errno == EAGAIN) {
                // Nobody drains the line: the rest of the frame is lost, as on a wire.
                if (!m_overflowLogged)
                    logLine("TX lost: the port's input buffer is full", true);
                m_overflowLogged = true;
                o.sent = o.bytes.size();
            }
        }
        if (o.sent < o.bytes.size())
            return;
        m_tx.pop_front();
    }
}

std::int64_t Simulator::nextDeadline() const
{
    std::int64_t d = -1;
    auto take = [&d](std::int64_t t) {
        if (d < 0 || t < d)
            d = t;
    };
    if (!m_rx.empty())
        take(m_lastRxNs + silenceNs(m_mod.rate()));
    if (!m_tx.empty()) {
        const Outgoing& o = m_tx.front();
        take(o.startNs + static_cast<std::int64_t>(o.sent + 1) * byteNs(o.rate));
    }
    return d;
}

bool Simulator::onStdinLine(const std::string& line)
{
    std::istringstream in(line);
    std::string cmd, extra;
    in >> cmd;
    if (cmd.empty())
        return true;
    if (cmd == "quit")
        return false;
    if (cmd == "status") {
        char buf[160];
        std::snprintf(buf, sizeof buf, "status: address %u, rate %d (code %d), inputs 0x%X, relays 0x%02X",
                      m_mod.address(), m_mod.rate(), m_mod.baudCode(), m_mod.inputs(), m_mod.relays());
        logLine(buf, true);
        return true;
    }
    if (cmd == "in" || cmd == "relay") {
        std::string ns, vs;
        in >> ns >> vs;
        int n = 0, v = 0;
        const bool ok = !(in >> extra) && parseInt(ns.c_str(), 1, cmd == "in" ? 4 : 6, n) &&
                        (vs == "0" || vs == "1") && parseInt(vs.c_str(), 0, 1, v);
        if (ok) {
            if (cmd == "in")
                m_mod.setInput(n, v == 1);
            else
                m_mod.setRelay(n, v == 1);
            logLine(cmd + " " + std::to_string(n) + " = " + std::to_string(v), true);
            return true;
        }
    }
    std::fprintf(stderr, "%s error: unknown command \"%s\" (in N V | relay N V | status | quit)\n",
                 stamp().c_str(), line.c_str());
    return true;
}

int Simulator::run()
{
    // stdin stays blocking (its flags are shared with the shell); poll() says when a read returns at once.
    for (;;) {
        pollfd fds[3];
        nfds_t nfds = 0;
        fds[nfds++] = {g_signalPipe[0], POLLIN, 0};
        fds[nfds++] = {m_master, static_cast<short>(m_opt.stall ? 0 : POLLIN), 0};
        const bool watchStdin = m_stdinOpen;
        if (watchStdin)
            fds[nfds++] = {STDIN_FILENO, POLLIN, 0};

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
        if (r > 0 && (fds[0].revents & POLLIN)) {
            logLine("signal: ending", true);
            return 0;
        }
        if (r > 0 && !m_opt.stall && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            std::uint8_t buf[4096];
            const ssize_t n = read(m_master, buf, sizeof buf);
            if (n > 0) {
                onReceived(buf, static_cast<std::size_t>(n), now);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                logLine(std::string("read failed: ") + std::strerror(errno), true);
                return 1;
            }
        }
        if (r > 0 && watchStdin && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[1024];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0) {
                m_stdinBuf.append(buf, static_cast<std::size_t>(n));
                std::size_t nl;
                while ((nl = m_stdinBuf.find('\n')) != std::string::npos) {
                    std::string line = m_stdinBuf.substr(0, nl);
                    m_stdinBuf.erase(0, nl + 1);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    if (!onStdinLine(line))
                        return 0;
                }
                if (m_stdinBuf.size() > 4096) {
                    std::fprintf(stderr, "%s error: input line too long, discarded\n", stamp().c_str());
                    m_stdinBuf.clear();
                }
            } else if (n == 0 || errno != EINTR) {
                m_stdinOpen = false;
                if (m_opt.exitOnEof)
                    return 0;
            }
        }
        // A pause on the line ends whatever was received before it.
        if (!m_rx.empty() && now - m_lastRxNs >= silenceNs(m_mod.rate())) {
            const ByteArray frame = m_rx;
            m_rx.clear();
            processFrame(frame, now);
        }
        if (m_hangUp)
            return 0;
        transmit(now);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!parseOptions(argc, argv, opt))
        return 2;
    g_quiet = opt.quiet;

    SimModule module(static_cast<std::uint16_t>(opt.address), static_cast<std::uint8_t>(opt.inputs),
                     static_cast<std::uint8_t>(opt.relays), SimModule::codeForRate(opt.baud));
    for (int n : opt.stuckRelays)
        module.setStuckRelay(n);
    for (int n : opt.deadInputs)
        module.setDeadInput(n);
    module.setLoopback(opt.loopback);
    if (opt.failRegister >= 0)
        module.setFailingRegister(static_cast<std::uint16_t>(opt.failRegister),
                                  static_cast<std::uint8_t>(opt.failCode));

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
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!opt.link.empty() && !makeLink(opt.link, slavePath))
        return 1;

    std::printf("%s\n", slavePath.c_str());
    std::fflush(stdout);
    logLine("module at " + std::to_string(module.rate()) + " bit/s, station address " +
                std::to_string(module.address()) + ", device " + slavePath +
                (opt.link.empty() ? std::string() : ", link " + opt.link),
            true);

    Simulator sim(opt, module, master);
    const int rc = sim.run();

    if (!opt.link.empty())
        removeLink(opt.link, slavePath);
    close(slave);
    close(master);
    return rc;
}
