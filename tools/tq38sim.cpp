// tq38sim: the TQ38 digital I/O module simulated on a pseudo-terminal.
//
// Prints the slave device path as its first line on stdout, then answers
// Modbus RTU requests there as the module does, at its own line rate only.
// Windows has no pseudo-terminals: there only the device server and the
// gateway run.
// The line itself (several modules, an echoing adapter, noise, answer faults)
// is SimLine; with --tcp a device server on 127.0.0.1 carries the same frames,
// with --modbus-tcp a Modbus TCP gateway (SimGateway) puts them on a line of its own.
// stdin commands (SimStdin): "in [A:]N V", "relay [A:]N V", "status", "quit". Log on stderr.
#include "BrokenPipe.h"
#include "SimIo.h"
#ifndef _WIN32
#include "SimLinks.h"
#endif
#include "SimLog.h"
#include "SimLoop.h"
#include "SimModule.h"
#include "SimOptions.h"
#include "SimSystem.h"
#ifndef _WIN32
#include "SimPlug.h"
#include "SimPtyDevice.h"
#endif
#include "SimTcp.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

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
    const std::string what = opt.unplugged ? "unplugged: no device until plug, or replug for the module at " +
                                                 std::to_string(opt.baud) + " bit/s, station address " +
                                                 std::to_string(opt.address)
                                           : who;
    log.log(what + (device.empty() ? std::string() : ", device " + device) +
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

    int signalFd = -1;
    if (!simStartSystem() || !simCatchSignals(signalFd)) return 1;
#ifndef _WIN32
    SimPty pty;
    // --unplugged: the device appears with the first plug command.
    if (!opt.unplugged && !pty.open(opt.baud)) return 1;
    if (!opt.unplugged && !opt.link.empty() && !makeLink(opt.link, pty.path())) return 1;
    // Plugging modules in and out: the commands, and the script's events from the start of the loop.
    // A bad script ends the run before the device is announced.
    SimPtyDevice plugDevice(pty, opt.link);
    std::unique_ptr<SimPlug> plug;
    if (simCanPlug(opt)) {
        plug = std::make_unique<SimPlug>(modules, plugDevice, opt.unplugged ? -1 : pty.master(), opt.loopback,
                                         [&log](const std::string& text) { log.log(text, true); });
        if (!opt.script.empty()) {
            std::ifstream in(opt.script, std::ios::binary);
            std::string error = in ? std::string() : "cannot be read";
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (error.empty()) plug->loadScript(text, error);
            if (!error.empty()) {
                std::fprintf(stderr, "tq38sim: --script %s: %s\n", opt.script.c_str(), error.c_str());
                if (!opt.link.empty()) removeLink(opt.link, pty.path());
                return 2;
            }
        }
    }
#endif
    std::unique_ptr<SimTcp> tcp, gatewayTcp;
    if (opt.tcpPort >= 0 && !(tcp = listenOn(opt.tcpPort, ""))) return 1;
    if (opt.gatewayPort >= 0 && !(gatewayTcp = listenOn(opt.gatewayPort, "--modbus-tcp: "))) return 1;
    Simulator::Fds fds;
#ifndef _WIN32
    // With --no-pty the pseudo-terminal made above is given up before anyone sees it.
    if (opt.noPty) pty.close();
    fds.master = pty.master();
    const std::string device = opt.noPty || opt.unplugged ? std::string() : pty.path();
#else
    const std::string device;
#endif
    fds.input = simInputDescriptor();
    if (fds.input < 0) return 1;
    announce(log, opt, modules, device, tcp.get(), gatewayTcp.get());

    fds.signals = signalFd;
    fds.log = simLogDescriptor();
    Simulator sim(opt, modules, simSystemIo(), fds, tcp.get(), gatewayTcp.get(), log);
#ifndef _WIN32
    if (plug) sim.setPlug(plug.get());
#endif
    const int rc = sim.run();
#ifndef _WIN32
    if (!opt.link.empty()) removeLink(opt.link, pty.path());
#endif
    return rc;
}
