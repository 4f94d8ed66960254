// POSIX: the port table names the devices; the system lists no COM ports of its own.
#include "SystemPorts.h"

std::vector<SystemPort> ListSystemPorts() { return {}; }
