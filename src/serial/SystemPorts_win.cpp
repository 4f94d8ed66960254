// Windows: the serial ports SetupAPI lists, as the Device Manager shows them
// under "Ports (COM & LPT)", and the devices offering the COM port interface
// (some adapters' drivers list theirs only there). Texts are taken in
// UTF-16 and kept in UTF-8.
#include "SystemPorts.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <setupapi.h>

#include <map>

namespace {

// The Ports device class, and the COM port device interface.
const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const GUID kComPortInterface = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

std::string utf8(const wchar_t* text, int length = -1) {
    if (!text) return std::string();
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
    if (length < 0 && !out.empty()) out.pop_back();   // the terminating zero
    return out;
}

// A text property of a device; for a list of texts (the hardware ids), the first.
std::string property(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD which) {
    wchar_t buf[1024] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &dev, which, &type, reinterpret_cast<BYTE*>(buf),
                                             sizeof buf - sizeof(wchar_t), nullptr))
        return std::string();
    if (type != REG_SZ && type != REG_MULTI_SZ) return std::string();
    return utf8(buf);
}

// The port name ("COM3") the device's key holds.
std::string portName(HDEVINFO set, SP_DEVINFO_DATA& dev) {
    const HKEY key = ::SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return std::string();
    wchar_t buf[64] = {};
    DWORD size = sizeof buf - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? utf8(buf) : std::string();
}

void collect(const GUID& guid, DWORD flags, std::map<int, SystemPort>& ports) {
    const HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        const int n = ComPortNumber(portName(set, dev));
        if (n == 0 || ports.count(n)) continue;   // an LPT port, or already listed
        SystemPort p;
        p.number = n;
        p.friendlyName = property(set, dev, SPDRP_FRIENDLYNAME);
        p.description = property(set, dev, SPDRP_DEVICEDESC);
        p.manufacturer = property(set, dev, SPDRP_MFG);
        p.hardwareId = property(set, dev, SPDRP_HARDWAREID);
        wchar_t instance[512] = {};
        if (::SetupDiGetDeviceInstanceIdW(set, &dev, instance, 511, nullptr)) p.instanceId = utf8(instance);
        p.ids = ParseDeviceIds(p.hardwareId, p.instanceId);
        ports[n] = p;
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

}   // namespace

std::vector<SystemPort> ListSystemPorts() {
    std::map<int, SystemPort> ports;
    collect(kPortsClass, 0, ports);
    collect(kComPortInterface, DIGCF_DEVICEINTERFACE, ports);
    std::vector<SystemPort> list;
    for (auto& entry : ports) list.push_back(entry.second);
    return list;
}
