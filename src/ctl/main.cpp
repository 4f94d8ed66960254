// tq38ctl: the TQ38 module from the command line (tq38ctl --help).
#include "Ctl.h"
#include "PortLayer.h"
#ifndef _WIN32
#include "PortTable.h"
#include "serial_unix.h"
#endif

#include <iostream>
#include <memory>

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
    ctl::Target t;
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
    ctl::SystemClock clock;
    return ctl::Run(o, t, clock, std::cout, std::cerr);
}
