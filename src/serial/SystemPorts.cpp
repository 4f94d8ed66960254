/*
 * Turns port names into numbers and back, and puts a port into words for display. PortDescription
 * looks the number up in the system's list, words the entry through DescribeSystemPort, and falls
 * back to the port layer's device name.
 */
#include "SystemPorts.h"

#include <cctype>

int ComPortNumber(const std::string& portName) {
    // Four to six characters leave one to three digits after COM, so n stays at 999 or below and
    // cannot overflow.
    if (portName.size() < 4 || portName.size() > 6) return 0;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(portName[static_cast<std::size_t>(i)])) != "COM"[i]) return 0;
    int n = 0;
    for (std::size_t i = 3; i < portName.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(portName[i]))) return 0;
        n = n * 10 + (portName[i] - '0');
    }
    // A leading zero is refused: COM03 gives 0, not 3.
    return portName[3] != '0' && n >= 1 && n <= kSioMaxPort ? n : 0;
}

std::string ComPortName(int n) { return "COM" + std::to_string(n); }

std::string DescribeSystemPort(const SystemPort& p) {
    std::string name = p.friendlyName.empty() ? p.description : p.friendlyName;
    // Windows names the port in its friendly name: "USB-SERIAL CH340 (COM3)".
    const std::string own = " (COM" + std::to_string(p.number) + ")";
    // Strictly longer, so the cut never leaves the name empty.
    if (name.size() > own.size() && name.compare(name.size() - own.size(), own.size(), own) == 0)
        name.erase(name.size() - own.size());
    if (!p.ids.usb()) return name;
    std::string ids = p.ids.vendorId + ":" + p.ids.productId;
    for (char& c : ids) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name.empty() ? "USB " + ids : name + " (" + ids + ")";
}

std::string PortDescription(const PortLayer& io, int port) {
    for (const SystemPort& p : ListSystemPorts()) {
        if (p.number != port) continue;
        const std::string words = DescribeSystemPort(p);
        if (!words.empty()) return words;
    }
    return io.deviceName(port);
}
