// tq38ctl: the TQ38 module from the command line (tq38ctl --help).
#include "Ctl.h"
#include "PortLayer.h"
#ifdef _WIN32
#include "ConsoleStop.h"
#endif
#include "TcpPortLayer.h"
#include "Tq38Version.h"
#ifndef _WIN32
#include "PortTable.h"
#include "serial_unix.h"
#endif

#include <cerrno>
#include <csignal>
#include <iostream>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onStop(int sig) { g_stop = sig; }

#ifndef _WIN32
// A standard stream that is closed is opened on /dev/null, so that no port
// opened later takes its number and gets the output. False when standard
// output was closed: the result could not be written.
bool standardStreamsOpen() {
    bool outOpen = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) outOpen = false;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return outOpen;
}
#endif

int printVersion() {
    errno = 0;
    if (std::cout << "tq38ctl " << tq38Version() << '\n' << std::flush) return ctl::ExitOk;
    std::cerr << "tq38ctl: " << ctl::OutputError(errno) << '\n';
    return ctl::ExitUsage;
}

int printHelp() {
    errno = 0;
    if (std::cout << ctl::Usage() << std::flush) return ctl::ExitOk;
    std::cerr << "tq38ctl: " << ctl::OutputError(errno) << '\n';
    return ctl::ExitUsage;
}

#ifdef _WIN32
// Ports that Windows has no way to reach; false, with a message, for one.
bool windowsCanReach(const ctl::Options& o) {
    for (const std::string& port : o.testPorts) {
        if (!port.empty() && port[0] == '/') {
            std::cerr << "tq38ctl: --ports " << port << ": on Windows give the port as COM1 to COM100\n";
            return false;
        }
    }
    return true;
}
#endif

// test over several ports: each module on its own layer.
int runMultiTest(const ctl::Options& o, const volatile std::sig_atomic_t* stop) {
    const auto layers = [](const std::string& port, int& number) -> std::unique_ptr<PortLayer> {
#ifdef _WIN32
        // Port n is the system's COMn.
        number = ctl::ComNumber(port);
        return createSystemPortLayer();
#else
        // A device path is port 1 of a table of its own.
        const bool path = !port.empty() && port[0] == '/';
        number = path ? 1 : ctl::ComNumber(port);
        return std::make_unique<PosixPortLayer>(path ? PortTable({port}) : PortTable::fromSystem());
#endif
    };
    return ctl::RunMultiTest(o, layers, std::cout, std::cerr, stop);
}

// A serial device server: port 1 of a layer of its own; a Modbus TCP gateway: the same
// connection, with Modbus TCP framing over it.
int runNetwork(const ctl::Options& o, const std::string& host, int tcpPort, ctl::Target& t, ctl::CtlClock& clock) {
    TcpPortLayer tcp(host, tcpPort);
    MbapPortLayer gateway(tcp, o.port);
    t.io = &tcp;
    if (ctl::IsGatewayPort(o.port)) t.io = t.gateway = &gateway;
    t.port = 1;
    t.label = o.port;
    t.network = true;
    t.connectError = [&tcp] { return tcp.lastError(); };
    return ctl::Run(o, t, clock, std::cout, std::cerr);
}

// A port of the system's table, or a device path.
int runSerial(const ctl::Options& o, ctl::Target& t, ctl::CtlClock& clock) {
    const bool path = !o.port.empty() && o.port[0] == '/';
#ifdef _WIN32
    // Port n is the system's COMn.
    if (path) {
        std::cerr << "tq38ctl: --port " << o.port << ": on Windows give the port as COM1 to COM100\n";
        return ctl::ExitUsage;
    }
    const std::unique_ptr<PortLayer> system = createSystemPortLayer();
    PortLayer& io = *system;
#else
    // A device path is port 1 of a table of its own; COMn is entry n of the system's table.
    PosixPortLayer io(path ? PortTable({o.port}) : PortTable::fromSystem());
#endif
    t.io = &io;
    t.port = path ? 1 : ctl::ComNumber(o.port);
    t.label = o.port;
    return ctl::Run(o, t, clock, std::cout, std::cerr);
}
}   // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    // Before anything is sent: a result that cannot be written is an error.
    if (!standardStreamsOpen()) {
        std::cerr << "tq38ctl: " << ctl::OutputError(EBADF) << " (standard output is closed)\n";
        return ctl::ExitUsage;
    }
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    ctl::Options o;
    std::string error;
    if (!ctl::ParseArgs(args, o, error)) {
        std::cerr << "tq38ctl: " << error << '\n';
        return ctl::ExitUsage;
    }
    if (o.help) return printHelp();
    if (o.version) return printVersion();
#ifdef _WIN32
    if (!windowsCanReach(o)) return ctl::ExitUsage;
#endif
    ctl::Target t;
    ctl::SystemClock clock;
    if (o.command == "watch" || o.command == "test") {
        // Ctrl+C ends a watch with its summary; the module check switches back
        // the relays it switched.
        std::signal(SIGINT, onStop);
        std::signal(SIGTERM, onStop);
#ifndef _WIN32
        std::signal(SIGHUP, onStop);   // the terminal closed
#endif
        t.stop = &g_stop;
#ifdef _WIN32
        // And Ctrl+Break, and the console window closing.
        ctl::InstallWatchStop(&g_stop);
#endif
    }
    std::string host;
    int tcpPort = 0;
    const int rc = !o.testPorts.empty()                             ? runMultiTest(o, t.stop)
                   : ctl::ParseNetworkPort(o.port, host, tcpPort) ? runNetwork(o, host, tcpPort, t, clock)
                                                                   : runSerial(o, t, clock);
#ifdef _WIN32
    ctl::WatchStopDone();
#endif
    return rc;
}
