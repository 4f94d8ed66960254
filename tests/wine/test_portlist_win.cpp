// The system's port list (SetupAPI) on what it gives here, and the window's
// and tq38ctl's words for a port. Under Wine, SetupAPI lists no serial ports
// of its own: the listing must still hold together and every COM number
// must still get words (its device name at least). Then the program
// registers three ports in the Ports class, as drivers of a CH340 and an FTDI
// adapter and a built-in port would, reads them back through the listing,
// tq38ctl's port report and the words, and removes them. Plain C++, no Qt.
//
// usage: test_portlist_win N...   the COM numbers mapped to devices
// Prints what the system lists ("LIST ..."), PASS/FAIL per check, and ends
// with "N passed, N failed"; the exit status is 1 when a check failed.
#include "PortLayer.h"
#include "PortsInfo.h"
#include "SystemPorts.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int g_passed = 0;
int g_failed = 0;

void check(bool ok, const std::string& name, const std::string& detail = std::string()) {
    if (ok) {
        ++g_passed;
        std::printf("PASS %s\n", name.c_str());
    } else {
        ++g_failed;
        std::printf("FAIL %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
}

bool hex4(const std::string& s) {
    if (s.size() != 4) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
    return true;
}

const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Ports registered in the Ports class for this test, removed at its end.
class RegisteredPorts {
public:
    RegisteredPorts() : m_set(::SetupDiCreateDeviceInfoList(&kPortsClass, nullptr)) {}
    ~RegisteredPorts() {
        for (SP_DEVINFO_DATA& d : m_devices) ::SetupDiRemoveDevice(m_set, &d);
        if (m_set != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(m_set);
    }
    RegisteredPorts(const RegisteredPorts&) = delete;
    RegisteredPorts& operator=(const RegisteredPorts&) = delete;

    // hardwareIds: a list of texts, each ended by '\0'. The friendly name is
    // the description with the port name, as Windows' port class installer makes it.
    bool add(const std::wstring& instance, const std::wstring& hardwareIds, const std::wstring& description,
             const std::wstring& manufacturer, const std::wstring& portName) {
        const std::wstring friendly = description + L" (" + portName + L")";
        SP_DEVINFO_DATA d{};
        d.cbSize = sizeof d;
        if (m_set == INVALID_HANDLE_VALUE ||
            !::SetupDiCreateDeviceInfoW(m_set, instance.c_str(), &kPortsClass, description.c_str(), nullptr, 0, &d))
            return false;
        const std::wstring ids = hardwareIds + L'\0';
        const auto bytes = [](const std::wstring& t) { return static_cast<DWORD>((t.size() + 1) * sizeof(wchar_t)); };
        bool ok = ::SetupDiSetDeviceRegistryPropertyW(m_set, &d, SPDRP_HARDWAREID,
                                                      reinterpret_cast<const BYTE*>(ids.c_str()), bytes(ids)) &&
                  ::SetupDiSetDeviceRegistryPropertyW(m_set, &d, SPDRP_FRIENDLYNAME,
                                                      reinterpret_cast<const BYTE*>(friendly.c_str()), bytes(friendly)) &&
                  ::SetupDiSetDeviceRegistryPropertyW(m_set, &d, SPDRP_MFG,
                                                      reinterpret_cast<const BYTE*>(manufacturer.c_str()),
                                                      bytes(manufacturer)) &&
                  ::SetupDiRegisterDeviceInfo(m_set, &d, 0, nullptr, nullptr, nullptr);
        if (!ok) return false;
        m_devices.push_back(d);
        const HKEY key = ::SetupDiCreateDevRegKeyW(m_set, &d, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
        if (key == INVALID_HANDLE_VALUE) return false;
        ok = ::RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName.c_str()),
                              bytes(portName)) == ERROR_SUCCESS;
        ::RegCloseKey(key);
        return ok;
    }

private:
    HDEVINFO m_set;
    std::vector<SP_DEVINFO_DATA> m_devices;
};

const SystemPort* find(const std::vector<SystemPort>& ports, int n) {
    for (const SystemPort& p : ports)
        if (p.number == n) return &p;
    return nullptr;
}

// Three ports registered as their drivers would, read back.
void registeredPorts(PortLayer& io, int mapped) {
    RegisteredPorts reg;
    const std::wstring mappedName = L"COM" + std::to_wstring(mapped);
    check(reg.add(L"USB\\VID_1A86&PID_7523\\5&2A2F7B0E&0&3", std::wstring(L"USB\\VID_1A86&PID_7523&REV_0264") + L'\0' +
                      L"USB\\VID_1A86&PID_7523",
                  L"USB-SERIAL CH340", L"wch.cn", mappedName) &&
              reg.add(L"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", L"FTDIBUS\\COMPORT&VID_0403&PID_6001",
                      L"USB Serial Port", L"FTDI", L"COM8") &&
              reg.add(L"ACPI\\PNP0501\\1", L"ACPI\\PNP0501", L"Communications Port",
                      L"(Standard port types)", L"COM9"),
          "registered: a CH340 on " + std::string(mappedName.begin(), mappedName.end()) +
              ", an FTDI adapter on COM8, a built-in port on COM9");
    const std::vector<SystemPort> ports = ListSystemPorts();
    for (const SystemPort& p : ports)
        std::printf("LIST COM%d \"%s\" %s -> %s\n", p.number, p.friendlyName.c_str(), p.instanceId.c_str(),
                    DescribeSystemPort(p).c_str());
    const SystemPort* ch340 = find(ports, mapped);
    const SystemPort* ftdi = find(ports, 8);
    const SystemPort* builtIn = find(ports, 9);
    check(ch340 && ch340->ids.vendorId == "1a86" && ch340->ids.productId == "7523" && ch340->ids.serial.empty() &&
              ch340->manufacturer == "wch.cn",
          "registered: the CH340 listed with its ids, no serial number");
    check(ftdi && ftdi->ids.vendorId == "0403" && ftdi->ids.serial == "A50285BI",
          "registered: the FTDI adapter listed with its serial number");
    check(builtIn && !builtIn->ids.usb() && builtIn->ids.bus == "ACPI", "registered: the built-in port, not USB");
    const std::string words = PortDescription(io, mapped);
    std::printf("WORDS COM%d -> %s\n", mapped, words.c_str());
    check(words == "USB-SERIAL CH340 (1A86:7523)", "words: the CH340's, for the tooltip", words);
    check(PortDescription(io, 9) == "Communications Port", "words: the built-in port's", PortDescription(io, 9));
    const ctl::PortReport r = ctl::CheckPort(io, mapped);
    check(r.usb && r.usbInfo.vendorId == "1a86" && r.usbInfo.productId == "7523" && r.usbInfo.manufacturer == "wch.cn" &&
              r.usbInfo.product == "USB-SERIAL CH340" && r.opens,
          "ports: the CH340's USB details, and it opens",
          r.usbInfo.vendorId + ":" + r.usbInfo.productId + " " + r.usbInfo.manufacturer + " / " + r.usbInfo.product);
    const std::vector<int> listed = ctl::ListedPorts(io);
    bool all = true;
    for (int n : {mapped, 8, 9}) all = all && std::find(listed.begin(), listed.end(), n) != listed.end();
    check(all, "ports: the registered ports are listed");
}

}   // namespace

int main(int argc, char** argv) {
    std::vector<int> mapped;
    for (int i = 1; i < argc; ++i) mapped.push_back(std::atoi(argv[i]));

    const std::vector<SystemPort> ports = ListSystemPorts();
    std::printf("NOTE SetupAPI lists %zu serial ports\n", ports.size());
    int last = 0;
    bool ordered = true, idsWellFormed = true;
    for (const SystemPort& p : ports) {
        std::printf("LIST COM%d friendly \"%s\" description \"%s\" manufacturer \"%s\" hardware id \"%s\" instance "
                    "\"%s\" -> bus \"%s\" usb %s %s:%s serial \"%s\"; words \"%s\"\n",
                    p.number, p.friendlyName.c_str(), p.description.c_str(), p.manufacturer.c_str(),
                    p.hardwareId.c_str(), p.instanceId.c_str(), p.ids.bus.c_str(), p.ids.usb() ? "yes" : "no",
                    p.ids.vendorId.c_str(), p.ids.productId.c_str(), p.ids.serial.c_str(),
                    DescribeSystemPort(p).c_str());
        ordered = ordered && p.number > last && p.number <= kSioMaxPort;
        last = p.number;
        if (p.ids.usb()) idsWellFormed = idsWellFormed && hex4(p.ids.vendorId) && hex4(p.ids.productId);
        else idsWellFormed = idsWellFormed && p.ids.vendorId.empty() && p.ids.productId.empty() && p.ids.serial.empty();
    }
    check(ordered, "list: COM numbers 1 to 100, each once, in order");
    check(idsWellFormed, "list: USB ids are four lower-case hex digits; other ports have none");

    // Every mapped port gets words: the system's description, or its device name.
    const auto io = createSystemPortLayer();
    for (int n : mapped) {
        const std::string words = PortDescription(*io, n);
        std::printf("WORDS COM%d -> %s\n", n, words.c_str());
        bool listed = false;
        for (const SystemPort& p : ports) listed = listed || (p.number == n && !DescribeSystemPort(p).empty());
        check(!words.empty() && (listed || words == io->deviceName(n)),
              "words: COM" + std::to_string(n) + " is described or named by its device", words);
    }
    if (!mapped.empty()) registeredPorts(*io, mapped.front());
    check(ListSystemPorts().size() == ports.size(), "registered ports removed again");
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
