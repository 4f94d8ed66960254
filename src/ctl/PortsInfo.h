#pragma once
// What tq38ctl tells about the ports: the device behind each COM number, USB
// adapter details (Linux: sysfs and /dev/serial/by-id; Windows: SetupAPI),
// and whether the port opens; if not, why and how to fix it. No Qt.
#include "PortLayer.h"

#include <string>
#include <vector>

namespace ctl {

struct UsbInfo {
    std::string vendorId;    // "0403"
    std::string productId;   // "6001"
    std::string serial;      // "" when the adapter has none
    std::string manufacturer;
    std::string product;
};

struct PortReport {
    int number = 0;
    std::string device;   // "" for an empty entry of the table
    bool opens = false;
    int error = 0;         // SioError when it does not open
    std::string problem;   // in words: "missing: /dev/ttyUSB3 does not exist"
    std::string fix;       // what to do about it
    bool usb = false;
    UsbInfo usbInfo;
    std::string byId;   // the /dev/serial/by-id name, "" when none
};

// The COM numbers `ports` lists when no port is given. Linux: every entry of
// the port table, empty ones too. Windows: those SetupAPI lists or the system names a device
// for (QueryDosDevice).
std::vector<int> ListedPorts(const PortLayer& io);
// The line when that list is empty, saying where the tool looked.
const char* NoPortsText();

// USB details of a tty device (a path, symbolic links followed), read from
// sysRoot/class/tty/<name>/device and its parents; on Windows of a COM port
// ("\\.\COM3"), from SetupAPI (product: the device description). False
// when it is not a USB device.
bool ReadUsbInfo(const std::string& device, UsbInfo& out, const std::string& sysRoot = "/sys");

// The entry of byIdDir that leads to device, as a full path; "" when none.
std::string FindById(const std::string& device, const std::string& byIdDir = "/dev/serial/by-id");

// Words and fix for a port that did not open with error err (a SioError).
void DescribeOpenError(int err, const std::string& device, std::string& problem, std::string& fix);

// Everything about port n of io: device, USB details, and an open attempt
// (the port is closed again at once).
PortReport CheckPort(PortLayer& io, int n, const std::string& sysRoot = "/sys",
                     const std::string& byIdDir = "/dev/serial/by-id");

}   // namespace ctl
