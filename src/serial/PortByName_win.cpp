// Windows: port n is the system's COMn; a device path reaches nothing.
#include "PortByName.h"

std::string PortNameProblem(const std::string& name) {
    if (IsDevicePath(name)) return "on Windows give the port as COM1 to COM" + std::to_string(kSioMaxPort);
    return "";
}

std::unique_ptr<PortLayer> LayerForPortName(const std::string& name, int comNumber, int& number) {
    number = 0;
    if (!PortNameProblem(name).empty()) return nullptr;
    number = comNumber;
    return createSystemPortLayer();
}
