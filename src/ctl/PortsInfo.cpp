/*
 * Describes serial ports for a user: which COM numbers to list, what USB adapter is behind each,
 * and why one does not open. CheckPort() ties it together: it takes the device name from the port
 * layer, looks up the USB details and by-id name, then tries to open the port and has a failure
 * put into words. The lookups and the wording exist twice, for Windows and for POSIX systems, with
 * the same signatures, so CheckPort() is shared. Nothing is kept between calls; each one asks the
 * system anew.
 */
#include "PortsInfo.h"

#ifdef _WIN32
#include "SystemPorts.h"

#include <windows.h>
#else
#include "serial_unix.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#endif

namespace ctl {

namespace {

// The errors alike on every system: line settings refused, and anything else
// (with the system's general fix).
void describeOther(int err, const std::string& device, const char* generalFix, std::string& problem, std::string& fix) {
    if (err == SIO_BADPARM) {
        problem = "the device refuses the line settings";
        fix = "check that " + device + " is a serial port that supports 8N1 at this rate";
    } else {
        // The problem is the error's general text, while the fix comes from the caller, since it
        // names tools of one system.
        problem = std::string(SioErrorText(err));
        fix = generalFix;
    }
}

}   // namespace

#ifdef _WIN32

// Windows has no sysfs: SetupAPI tells the USB details of the ports it lists
// (SystemPorts); the system also names COM devices that SetupAPI does not
// list (QueryDosDevice). There is no by-id directory.

bool ReadUsbInfo(const std::string& device, UsbInfo& out, const std::string&) {
    // The device is "\\.\COMn".
    const std::size_t com = device.rfind('\\');
    // Takes the part after the last backslash, so "\\.\COM7" is looked up as COM7; a name without
    // a backslash is used whole.
    const int n = ComPortNumber(com == std::string::npos ? device : device.substr(com + 1));
    for (const SystemPort& p : ListSystemPorts()) {
        // Number 0 stands for no COM port and must match nothing. A listed port without USB ids is
        // passed over too, so the result is false for it.
        if (p.number != n || n == 0 || !p.ids.usb()) continue;
        out.vendorId = p.ids.vendorId;
        out.productId = p.ids.productId;
        out.serial = p.ids.serial;
        out.manufacturer = p.manufacturer;
        out.product = p.description;
        return true;
    }
    return false;
}

std::string FindById(const std::string&, const std::string&) { return std::string(); }

std::vector<int> ListedPorts(const PortLayer&) {
    // One slot more than kSioMaxPort lets a COM number index the vector directly; slot 0 is not
    // read below.
    std::vector<bool> listed(kSioMaxPort + 1, false);
    for (const SystemPort& p : ListSystemPorts()) listed[static_cast<std::size_t>(p.number)] = true;
    std::vector<int> numbers;
    for (int n = 1; n <= kSioMaxPort; ++n) {
        char target[1024];
        const std::string name = "COM" + std::to_string(n);
        // QueryDosDeviceA returns 0 when it finds no such name. Joining both sources in one
        // counting loop gives ascending numbers without duplicates.
        if (listed[static_cast<std::size_t>(n)] || QueryDosDeviceA(name.c_str(), target, sizeof target) != 0)
            numbers.push_back(n);
    }
    return numbers;
}

const char* NoPortsText() {
    return "no serial ports found: Windows names no device COM1 to COM100 (plug an adapter in; the Device "
           "Manager shows its COM number under Ports (COM & LPT))";
}

void DescribeOpenError(int err, const std::string& device, std::string& problem, std::string& fix) {
    switch (err) {
    case SIO_BADPORT:
    case SIO_NODEVICE:
        problem = "missing: Windows has no device " + device;
        fix = "plug the adapter in; the Device Manager shows its COM number under Ports (COM & LPT)";
        return;
    case SIO_ACCESS:
    case SIO_BUSY:
        problem = "in use by another program (or access denied)";
        fix = "close the program that holds it (a terminal program, another tq38 tool)";
        return;
    default: describeOther(err, device, "check the adapter in the Device Manager and try again", problem, fix); return;
    }
}

#else

namespace {

// Resolves links to an absolute path. The result is empty when the path does not exist, and
// callers use that as their test for absence.
std::string realPath(const std::string& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return std::string();
    return buf;
}

std::string baseName(const std::string& p) {
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Gives "/" at the top and for a path without a slash, which is what stops the climb in
// ReadUsbInfo().
std::string parentDir(const std::string& p) {
    const auto slash = p.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return p.substr(0, slash);
}

// First line of a sysfs attribute, "" when absent.
std::string readAttr(const std::string& dir, const char* name) {
    std::ifstream f(dir + "/" + name);
    std::string line;
    // A file that cannot be opened leaves the line empty, so a missing attribute and an empty one
    // look the same to the caller.
    if (f) std::getline(f, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

bool fileExists(const std::string& p) {
    // stat() follows links, so a link whose target is gone counts as not existing.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::string groupOf(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return std::string();
    if (const group* g = ::getgrgid(st.st_gid)) return g->gr_name;
    // A group id without a name in the group database is given as its number.
    return std::to_string(st.st_gid);
}

}   // namespace

bool ReadUsbInfo(const std::string& device, UsbInfo& out, const std::string& sysRoot) {
    std::string real = realPath(device);
    // An unplugged device has no real path; its given name is then used for the lookup. Otherwise
    // links are followed first, so a by-id link leads to the name sysfs knows, such as ttyUSB0.
    if (real.empty()) real = device;
    const std::string name = baseName(real);
    if (name.empty()) return false;
    // The sysfs entry is a link into the device tree. It must be resolved before climbing, as the
    // parents of the unresolved path are class directories, not the USB interface and device.
    std::string dir = realPath(sysRoot + "/class/tty/" + name + "/device");
    if (dir.empty()) return false;
    // Resolved as well, because the loop compares it as a prefix with dir, which is already
    // resolved; a sysRoot reached through a link would otherwise never match.
    const std::string root = realPath(sysRoot);
    // The USB device directory (the one holding idVendor) is a few levels up
    // from the tty's device: interface, then device.
    for (int up = 0; up < 6 && !dir.empty() && dir != "/" && dir.rfind(root, 0) == 0; ++up) {
        const std::string vid = readAttr(dir, "idVendor");
        // A vendor id marks the USB device's directory. The other attributes may be absent and
        // then stay empty strings.
        if (!vid.empty()) {
            out.vendorId = vid;
            out.productId = readAttr(dir, "idProduct");
            out.serial = readAttr(dir, "serial");
            out.manufacturer = readAttr(dir, "manufacturer");
            out.product = readAttr(dir, "product");
            return true;
        }
        dir = parentDir(dir);
    }
    return false;
}

std::vector<int> ListedPorts(const PortLayer& io) {
    // Every entry of the table, an empty one too: it is a COM number that
    // never opens, and the numbers after it stay where the user put them.
    int last = 0;
    // Only a PosixPortLayer has a table to count; for another layer the list rests on the device
    // names alone.
    if (const auto* posix = dynamic_cast<const PosixPortLayer*>(&io)) last = posix->table().count();
    for (int n = last + 1; n <= kSioMaxPort; ++n) {
        // A named port past the table extends the list, gaps included: with a table of 2 entries
        // and a name at 4, the result is 1, 2, 3, 4.
        if (!io.deviceName(n).empty()) last = n;
    }
    std::vector<int> numbers;
    for (int n = 1; n <= last; ++n) numbers.push_back(n);
    return numbers;
}

const char* NoPortsText() { return "no serial ports found (plug an adapter in, or name devices with TQ38_PORTS)"; }

std::string FindById(const std::string& device, const std::string& byIdDir) {
    const std::string target = realPath(device);
    if (target.empty()) return std::string();
    DIR* d = ::opendir(byIdDir.c_str());
    if (!d) return std::string();
    std::string found;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string p = byIdDir + "/" + n;
        // Both sides are compared as resolved paths. When several entries lead to the same device
        // the smallest name wins, so the answer does not depend on the order readdir() gives.
        if (realPath(p) == target && (found.empty() || p < found)) found = p;
    }
    ::closedir(d);
    return found;
}

void DescribeOpenError(int err, const std::string& device, std::string& problem, std::string& fix) {
    switch (err) {
    case SIO_BADPORT:
        problem = "no device behind this COM number";
        fix = "plug the adapter in, or name the device with TQ38_PORTS or --port /dev/...";
        return;
    case SIO_NODEVICE:
        // One error code covers two situations, told apart by whether the path exists: something
        // there that is no serial device, or nothing at all.
        if (fileExists(device)) {
            problem = "not a serial device: " + device;
            fix = "name the serial device (/dev/ttyUSB0, /dev/ttyACM0, /dev/ttyS0, ...)";
        } else {
            problem = "missing: " + device + " does not exist";
            fix = "plug the adapter in (dmesg | tail tells its name), or correct TQ38_PORTS / --port";
        }
        return;
    case SIO_ACCESS: {
        const std::string g = groupOf(device);
        problem = "permission denied: your user may not open " + device;
        // Without a usable group name, or with root as the owner, the advice falls back to
        // dialout. Any other group is named itself: for uucp the command adds the user to uucp,
        // and a note mentions dialout.
        if (g.empty() || g == "root")
            fix =
                "serial devices belong to the group dialout: sudo usermod -aG dialout $USER, then log out and in again";
        else
            fix = "add your user to the group " + g + " that owns " + device + ": sudo usermod -aG " + g +
                  " $USER, then log out and in again" +
                  (g == "dialout" ? std::string() : std::string(" (serial adapters belong to dialout)"));
        return;
    }
    case SIO_BUSY:
        problem = "in use by another program";
        fix = "close the program that holds it (fuser -v " + device + " names it; ModemManager may grab new adapters)";
        return;
    default: describeOther(err, device, "check the device (dmesg | tail) and try again", problem, fix); return;
    }
}

#endif

PortReport CheckPort(PortLayer& io, int n, const std::string& sysRoot, const std::string& byIdDir) {
    PortReport r;
    r.number = n;
    r.device = io.deviceName(n);
    if (!r.device.empty()) {
        // Looked up before the open attempt and independent of it, so a port that is busy or
        // denied still shows its adapter. An empty table entry has no device to look up.
        r.usb = ReadUsbInfo(r.device, r.usbInfo, sysRoot);
        r.byId = FindById(r.device, byIdDir);
    }
    const int rc = io.sio_open(n);
    io.sio_close(n);
    r.opens = rc == 0;
    if (!r.opens) {
        // Only 0 counts as open. A negative result is kept as the error code, while a positive one
        // is no such code and is reported as SIO_FAIL.
        r.error = rc < 0 ? rc : SIO_FAIL;
        DescribeOpenError(r.error, r.device, r.problem, r.fix);
    }
    return r;
}

}   // namespace ctl
