#include "HardwareId.h"

#include <cctype>

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The four hex digits after key ("VID_") in an upper-case id, "" when absent
// or not four hex digits followed by a separator or the end.
std::string hexAfter(const std::string& id, const char* key) {
    const std::string k = key;
    for (std::size_t at = id.find(k); at != std::string::npos; at = id.find(k, at + 1)) {
        // The key starts the id or follows a separator ("USB\VID_", "&PID_", "+PID_").
        if (at > 0 && id[at - 1] != '\\' && id[at - 1] != '&' && id[at - 1] != '+') continue;
        const std::size_t start = at + k.size();
        if (start + 4 > id.size()) continue;
        bool hex = true;
        for (std::size_t i = start; i < start + 4; ++i) hex = hex && std::isxdigit(static_cast<unsigned char>(id[i]));
        const bool ends = start + 4 == id.size() || id[start + 4] == '&' || id[start + 4] == '\\' ||
                          id[start + 4] == '+';
        if (hex && ends) return lower(id.substr(start, 4));
    }
    return std::string();
}

// The parts of an id between backslashes.
std::string part(const std::string& id, int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) {
        start = id.find('\\', start);
        if (start == std::string::npos) return std::string();
        ++start;
    }
    return id.substr(start, id.find('\\', start) - start);
}

// The serial number the instance id carries, "" when none.
std::string serialOf(const std::string& instanceId) {
    const std::string bus = upper(part(instanceId, 0));
    if (bus == "USB") {
        const std::string last = part(instanceId, 2);
        return last.find('&') == std::string::npos ? last : std::string();
    }
    if (bus == "FTDIBUS") {
        // VID_0403+PID_6001+<serial number><channel letter>
        const std::string middle = part(instanceId, 1);
        const std::size_t plus = middle.find('+', middle.find('+') + 1);
        if (middle.find('+') == std::string::npos || plus == std::string::npos) return std::string();
        std::string serial = middle.substr(plus + 1);
        if (serial.size() > 1 && serial.back() >= 'A' && serial.back() <= 'D') serial.pop_back();
        return serial;
    }
    return std::string();
}

}   // namespace

DeviceIds ParseDeviceIds(const std::string& hardwareId, const std::string& instanceId) {
    DeviceIds d;
    const std::string hw = upper(hardwareId.empty() ? instanceId : hardwareId);
    d.bus = part(hw, 0);
    if (hw.find('\\') == std::string::npos) d.bus.clear();   // no bus named: not an id
    // Bluetooth ids carry the Bluetooth vendor ("VID&0002..."), not a USB one; the "VID_" form is USB's.
    d.vendorId = hexAfter(hw, "VID_");
    d.productId = hexAfter(hw, "PID_");
    if (!d.usb()) {
        d.vendorId.clear();
        d.productId.clear();
        return d;
    }
    // The instance must be of the same device (same vendor and product) to lend its serial number.
    const std::string inst = upper(instanceId);
    if (hexAfter(inst, "VID_") == d.vendorId && hexAfter(inst, "PID_") == d.productId) d.serial = serialOf(instanceId);
    return d;
}
