// tq38sim: the TQ38 digital I/O module simulated on a pseudo-terminal.
//
// Prints the slave device path as its first line on stdout, then answers
// Modbus RTU requests there as the module does, at its own line rate only.
// The line itself (several modules, an echoing adapter, noise, answer faults)
// is SimLine; with --tcp a device server on 127.0.0.1 carries the same frames,
// with --modbus-tcp a Modbus TCP gateway (SimGateway) puts them on a line of its own.
// stdin commands (SimStdin): "in [A:]N V", "relay [A:]N V", "status", "quit". Log on stderr.
#include "BrokenPipe.h"
#include "SimIo.h"
#include "SimLinks.h"
#include "SimLog.h"
#include "SimLoop.h"
#include "SimModule.h"
#include "SimOptions.h"
#include "SimTcp.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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
    return true;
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
void announce(SimLog& log, const SimOptions& opt, const std::vector<SimModule>& modules, const std::string& device,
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
    log.log(who + (device.empty() ? std::string() : ", device " + device) +
               (opt.link.empty() ? std::string() : ", link " + opt.link) + (tcp ? ", " + tcpUrl : std::string()) +
               (gatewayTcp ? ", " + gatewayUrl : std::string()) + (opt.echo ? ", echo" : "") +
               (opt.noise ? ", noise" : ""),
           true);
}

}   // namespace

int main(int argc, char** argv) {
    IgnoreBrokenPipe();
    SimOptions opt;
    if (!parseSimOptions(argc, argv, opt)) return 2;
    SimLog log(opt.quiet);
    std::vector<SimModule> modules = makeModules(opt);

    SimPty pty;
    if (!pty.open(opt.baud) || !catchSignals()) return 1;
    if (!opt.link.empty() && !makeLink(opt.link, pty.path())) return 1;
    std::unique_ptr<SimTcp> tcp, gatewayTcp;
    if (opt.tcpPort >= 0 && !(tcp = listenOn(opt.tcpPort, ""))) return 1;
    if (opt.gatewayPort >= 0 && !(gatewayTcp = listenOn(opt.gatewayPort, "--modbus-tcp: "))) return 1;
    // With --no-pty the pseudo-terminal made above is given up before anyone sees it.
    if (opt.noPty) pty.close();
    announce(log, opt, modules, opt.noPty ? std::string() : pty.path(), tcp.get(), gatewayTcp.get());

    Simulator::Fds fds;
    fds.master = pty.master();
    fds.signals = g_signalPipe[0];
    fds.log = simLogDescriptor();
    Simulator sim(opt, modules, simSystemIo(), fds, tcp.get(), gatewayTcp.get(), log);
    const int rc = sim.run();
    if (!opt.link.empty()) removeLink(opt.link, pty.path());
    return rc;
}
