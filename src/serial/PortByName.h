#pragma once
// The port layer that a port's name reaches, one file per system. "COMn" is
// port n of the system's ports. On POSIX a device path ("/dev/ttyUSB0") is
// port 1 of a table of its own; Windows reaches no device path. Plain C++,
// no Qt.
#include "PortLayer.h"

#include <memory>
#include <string>

// True for a device path ("/dev/ttyUSB0").
inline bool IsDevicePath(const std::string& name) { return !name.empty() && name[0] == '/'; }

// Whether this system can reach a port named so: "" when it can, else why
// not, in a few words ("on Windows give the port as COM1 to COM100").
std::string PortNameProblem(const std::string& name);

// The layer that reaches the port named name, and its number there
// (comNumber, n of "COMn", for a COM name; 1 for a device path). Null when
// PortNameProblem(name) is not "".
std::unique_ptr<PortLayer> LayerForPortName(const std::string& name, int comNumber, int& number);
