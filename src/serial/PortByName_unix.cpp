// POSIX: COMn is entry n of the system's table, a device path port 1 of a
// table of its own.
#include "PortByName.h"

#include "PortTable.h"
#include "serial_unix.h"

std::string PortNameProblem(const std::string&) { return ""; }

std::unique_ptr<PortLayer> LayerForPortName(const std::string& name, int comNumber, int& number) {
    const bool path = IsDevicePath(name);
    number = path ? 1 : comNumber;
    return std::make_unique<PosixPortLayer>(path ? PortTable({name}) : PortTable::fromSystem());
}
