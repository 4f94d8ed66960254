#pragma once
// The serial ports the system itself knows, with their names, as its device
// manager shows them. Windows: SetupAPI's Ports class and the COM port
// interface (PortName, friendly name, manufacturer, hardware and instance
// id). Elsewhere the port table names the devices (PortTable), and this list
// is empty. Plain C++, no Qt.
#include "HardwareId.h"
#include "PortLayer.h"

#include <string>
#include <vector>

struct SystemPort {
    int number = 0;             // n of "COMn"
    std::string friendlyName;   // "USB-SERIAL CH340 (COM3)"; "" when the system gives none
    std::string description;    // the device description, "USB-SERIAL CH340"
    std::string manufacturer;   // "wch.cn"
    std::string hardwareId;     // the first hardware id
    std::string instanceId;     // the device instance id
    DeviceIds ids;              // parsed from the two ids
};

// Every COMn port (n from 1 to kSioMaxPort) the system lists, by number.
std::vector<SystemPort> ListSystemPorts();

// n of a port name "COMn" (any case, 1 to kSioMaxPort); 0 for anything else.
int ComPortNumber(const std::string& portName);
// The name of port n: "COM" and n in decimal ("COM12"), the form ComPortNumber reads.
std::string ComPortName(int n);

// What a port is, in a few words: the friendly name without its "(COMn)",
// with the USB ids: "USB-SERIAL CH340 (1A86:7523)". "" when nothing is known.
std::string DescribeSystemPort(const SystemPort& p);

// The words for port n of io: the system's description of it where it has
// one (Windows), else the device behind the number ("/dev/ttyUSB0").
std::string PortDescription(const PortLayer& io, int port);
