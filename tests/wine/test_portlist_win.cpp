// The system's port list (SetupAPI) on what it gives here, and the window's
// and tq38ctl's words for a port. Under Wine, SetupAPI lists few or no serial
// ports; the listing must still hold together and every COM number must
// still get words (its device name at least). Plain C++, no Qt.
//
// usage: test_portlist_win N...   the COM numbers mapped to devices
// Prints what the system lists ("LIST ..."), PASS/FAIL per check, and ends
// with "N passed, N failed"; the exit status is 1 when a check failed.
#include "PortLayer.h"
#include "SystemPorts.h"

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
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
