// tq38ctl: the TQ38 module from the command line (tq38ctl --help).
#include "BrokenPipe.h"
#include "ConsoleStop.h"
#include "Ctl.h"
#include "PortByName.h"
#include "PortLayer.h"
#include "NetworkLink.h"
#include "Tq38Version.h"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <memory>

namespace {
volatile std::sig_atomic_t g_stop = 0;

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

// Ports that this system has no way to reach; false, with a message, for one.
bool canReach(const ctl::Options& o) {
    for (const std::string& port : o.testPorts) {
        const std::string problem = PortNameProblem(port);
        if (problem.empty()) continue;
        std::cerr << "tq38ctl: --ports " << ctl::Shown(port) << ": " << problem << '\n';
        return false;
    }
    return true;
}

// test over several ports: each module on its own layer.
int runMultiTest(const ctl::Options& o, const volatile std::sig_atomic_t* stop) {
    const auto layers = [](const std::string& port, int& number) {
        return LayerForPortName(port, ctl::ComNumber(port), number);
    };
    return ctl::RunMultiTest(o, layers, std::cout, std::cerr, stop);
}

// A serial device server: port 1 of a layer of its own; a Modbus TCP gateway: the same
// connection, with Modbus TCP framing over it.
int runNetwork(const ctl::Options& o, ctl::Target& t, ctl::CtlClock& clock) {
    const std::unique_ptr<NetworkLink> link = NetworkLink::ForUrl(o.port);
    t.io = &link->layer();
    t.gateway = link->gateway();
    t.port = 1;
    t.label = o.port;
    t.network = true;
    t.connectError = [&link] { return link->tcp().lastError(); };
    return ctl::Run(o, t, clock, std::cout, std::cerr);
}

// A port of the system's table, or a device path.
int runSerial(const ctl::Options& o, ctl::Target& t, ctl::CtlClock& clock) {
    const std::string problem = PortNameProblem(o.port);
    if (!problem.empty()) {
        std::cerr << "tq38ctl: --port " << ctl::Shown(o.port) << ": " << problem << '\n';
        return ctl::ExitUsage;
    }
    const std::unique_ptr<PortLayer> io = LayerForPortName(o.port, ctl::ComNumber(o.port), t.port);
    t.io = io.get();
    t.label = o.port;
    return ctl::Run(o, t, clock, std::cout, std::cerr);
}
}   // namespace

int main(int argc, char** argv) {
    IgnoreBrokenPipe();
    // Before anything is sent: a result that cannot be written is an error.
    if (!ctl::StandardStreamsOpen()) {
        std::cerr << "tq38ctl: " << ctl::OutputError(EBADF) << " (standard output is closed)\n";
        return ctl::ExitUsage;
    }
    const std::vector<std::string> args = ctl::Arguments(argc, argv);
    ctl::Options o;
    std::string error;
    if (!ctl::ParseArgs(args, o, error)) {
        std::cerr << "tq38ctl: " << error << '\n';
        return ctl::ExitUsage;
    }
    if (o.help) return printHelp();
    if (o.version) return printVersion();
    if (!canReach(o)) return ctl::ExitUsage;
    ctl::Target t;
    ctl::SystemClock clock;
    if (o.command == "watch" || o.command == "test" || o.command == "line") {
        // Ctrl+C ends a watch with its summary; the module check switches back
        // the relays it switched; the line leaves its module and progress consistent.
        ctl::InstallStop(&g_stop);
        t.stop = &g_stop;
    }
    t.outputGone = ctl::StandardOutputGone;
    std::string host;
    int tcpPort = 0;
    const int rc = !o.testPorts.empty()                             ? runMultiTest(o, t.stop)
                   : ctl::ParseNetworkPort(o.port, host, tcpPort) ? runNetwork(o, t, clock)
                                                                   : runSerial(o, t, clock);
    ctl::StopDone();
    return rc;
}
