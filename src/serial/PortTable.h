#pragma once
// The COM-number table of the POSIX port layer: entry n (from 1) is the device
// path behind port COMn; an empty entry is a port that never opens.
//
// Built from the environment variable TQ38_PORTS when it is set (a
// colon-separated list of device paths, the first is COM1), otherwise from the
// serial devices present in /dev: ttyUSB*, then ttyACM*, then ttyS*, ttyAMA*,
// rfcomm*, each family in numeric order (ttyUSB2 before ttyUSB10). At most
// kSioMaxPort entries. Plain C++: no Qt, no widget header.
#include "PortLayer.h"

#include <optional>
#include <string>
#include <vector>

class PortTable {
public:
    PortTable() = default;
    explicit PortTable(std::vector<std::string> entries);

    // The table for a TQ38_PORTS value. "" gives no entries; "a::b" gives
    // COM1 = a, COM2 empty, COM3 = b. Entries beyond kSioMaxPort are dropped.
    static PortTable fromPortsVariable(const std::string& value);
    // The table for the names found in a device directory (names without the
    // directory, as readdir gives them); names of other devices are ignored.
    static PortTable fromListing(const std::vector<std::string>& names, const std::string& dir = "/dev");
    // TQ38_PORTS when it has a value, else the listing.
    static PortTable build(const std::optional<std::string>& portsVariable, const std::vector<std::string>& listing,
                           const std::string& dir = "/dev");
    // build() with this process's TQ38_PORTS and the entries of /dev.
    static PortTable fromSystem();

    // The names in a directory ("" entries and dot entries excluded); empty
    // when the directory cannot be read.
    static std::vector<std::string> listDirectory(const std::string& dir);

    // The device behind port n, "" when there is none (n outside 1..count()
    // or an empty entry).
    std::string deviceName(int port) const;
    int count() const { return static_cast<int>(m_entries.size()); }
    const std::vector<std::string>& entries() const { return m_entries; }

private:
    std::vector<std::string> m_entries;
};
