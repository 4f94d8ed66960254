// tq38ctl: the TQ38 module from the command line (tq38ctl --help).
#include "Ctl.h"
#include "PortTable.h"
#include "TcpPortLayer.h"
#include "serial_unix.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    ctl::Options o;
    std::string error;
    if (!ctl::ParseArgs(args, o, error)) {
        std::cerr << "tq38ctl: " << error << '\n';
        return ctl::ExitUsage;
    }
    if (o.help) {
        std::cout << ctl::Usage();
        return ctl::ExitOk;
    }
    if (!o.testPorts.empty()) {
        // Each module on its own layer: a device path is port 1 of a table of its own.
        const auto layers = [](const std::string& port, int& number) -> std::unique_ptr<PortLayer> {
            const bool path = !port.empty() && port[0] == '/';
            number = path ? 1 : ctl::ComNumber(port);
            return std::make_unique<PosixPortLayer>(path ? PortTable({port}) : PortTable::fromSystem());
        };
        return ctl::RunMultiTest(o, layers, std::cout, std::cerr);
    }
    ctl::Target t;
    ctl::SystemClock clock;
    std::string host;
    int tcpPort = 0;
    if (ctl::ParseNetworkPort(o.port, host, tcpPort)) {
        // A serial device server: port 1 of a layer of its own.
        TcpPortLayer tcp(host, tcpPort);
        t.io = &tcp;
        t.port = 1;
        t.label = o.port;
        t.network = true;
        t.connectError = [&tcp] { return tcp.lastError(); };
        return ctl::Run(o, t, clock, std::cout, std::cerr);
    }
    // A device path is port 1 of a table of its own; COMn is entry n of the system's table.
    const bool path = !o.port.empty() && o.port[0] == '/';
    PosixPortLayer io(path ? PortTable({o.port}) : PortTable::fromSystem());
    t.io = &io;
    t.port = path ? 1 : ctl::ComNumber(o.port);
    t.label = o.port;
    return ctl::Run(o, t, clock, std::cout, std::cerr);
}
