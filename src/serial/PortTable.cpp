/*
 * Turns a colon-separated variable or a directory listing into a numbered list of device paths.
 * Listed names go through classify, which drops unknown devices and yields the family and number
 * to sort by; variable entries skip it and keep their order. Both ways end in the constructor,
 * which caps the list, and deviceName then maps a port number to an entry. No method changes the
 * entries afterwards, so a device plugged in later shows only in a newly built table.
 */
#include "PortTable.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace {

// Serial device families in table order.
const char* const kFamilies[] = {"ttyUSB", "ttyACM", "ttyS", "ttyAMA", "rfcomm"};
constexpr int kFamilyCount = sizeof(kFamilies) / sizeof(kFamilies[0]);

// family is an index into kFamilies and the first sort key, so reordering that array renumbers the
// COM ports.
struct Candidate {
    int family;
    unsigned long number;
    std::string name;
};

// Family index and number of a device name such as "ttyUSB10"; false when the
// name is not a serial device of a known family (prefix + decimal digits).
bool classify(const std::string& name, int& family, unsigned long& number) {
    for (int f = 0; f < kFamilyCount; ++f) {
        const std::string prefix = kFamilies[f];
        // A bare prefix such as "ttyS" must be passed over here, because all_of below is true for
        // an empty digit string.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        // Nine digits reach at most 999999999, which fits a 32-bit unsigned long, so strtoul
        // cannot overflow.
        if (digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;   // "ttySAC0", "ttyUSB0x": not ours ("ttyS" is not a prefix of "ttyAMA")
        family = f;
        number = std::strtoul(digits.c_str(), nullptr, 10);
        return true;
    }
    return false;
}

}   // namespace

PortTable::PortTable(std::vector<std::string> entries) : m_entries(std::move(entries)) {
    if (m_entries.size() > static_cast<std::size_t>(kSioMaxPort)) m_entries.resize(kSioMaxPort);
}

PortTable PortTable::fromPortsVariable(const std::string& value) {
    std::vector<std::string> entries;
    if (value.empty()) return PortTable(entries);
    std::size_t start = 0;
    while (entries.size() < static_cast<std::size_t>(kSioMaxPort)) {
        const std::size_t colon = value.find(':', start);
        // After a trailing colon start equals the size, where substr is still valid: "a:" gives
        // "a" and an empty COM2.
        entries.push_back(value.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return PortTable(std::move(entries));
}

PortTable PortTable::fromListing(const std::vector<std::string>& names, const std::string& dir) {
    std::vector<Candidate> found;
    for (const auto& name : names) {
        Candidate c{0, 0, name};
        if (classify(name, c.family, c.number)) found.push_back(c);
    }
    // The name breaks ties between equal numbers, so "ttyUSB01" comes before "ttyUSB1" whatever
    // order the directory gave.
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.family, a.number, a.name) < std::tie(b.family, b.number, b.name);
    });
    // Equal names have equal keys, so the sort has put them side by side, as unique needs.
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Candidate& a, const Candidate& b) { return a.name == b.name; }),
                found.end());
    std::string prefix = dir;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::vector<std::string> entries;
    for (const auto& c : found) entries.push_back(prefix + c.name);
    return PortTable(std::move(entries));
}

PortTable PortTable::build(const std::optional<std::string>& portsVariable, const std::vector<std::string>& listing,
                           const std::string& dir) {
    if (portsVariable) return fromPortsVariable(*portsVariable);
    return fromListing(listing, dir);
}

PortTable PortTable::fromSystem() {
    const char* env = std::getenv("TQ38_PORTS");
    // A variable set to "" still counts as set: the table is then empty and /dev is not read.
    if (env) return fromPortsVariable(env);
    return fromListing(listDirectory("/dev"), "/dev");
}

std::vector<std::string> PortTable::listDirectory(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        // Copied at once, since the next readdir may overwrite the entry.
        const std::string name = e->d_name;
        if (name.empty() || name == "." || name == "..") continue;
        names.push_back(name);
    }
    ::closedir(d);
    return names;
}

std::string PortTable::deviceName(int port) const {
    if (port < 1 || port > count()) return std::string();
    return m_entries[static_cast<std::size_t>(port - 1)];
}
