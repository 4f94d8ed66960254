#pragma once
// How a network endpoint is written: "tcp://HOST:PORT" (a serial device
// server in transparent mode, RTU frames over TCP) or
// "modbus-tcp://HOST[:PORT]" (a Modbus TCP gateway, port 502 when none is
// given). An IPv6 address goes in brackets ("tcp://[::1]:5020",
// "modbus-tcp://[::1]"). Plain C++, no Qt.
#include <string>

inline constexpr const char* kGatewayScheme = "modbus-tcp://";

// "tcp://..." or "modbus-tcp://...", well formed or not.
bool IsNetworkPort(const std::string& text);
// "modbus-tcp://...".
bool IsGatewayPort(const std::string& text);
// The host and TCP port of a well-formed endpoint; false for anything else.
bool ParseNetworkPort(const std::string& text, std::string& host, int& port);
// A network port whose host is an IPv6 address without its brackets
// ("modbus-tcp://::1"): refused, since its last group would pass for the port.
bool IsBareIpv6Port(const std::string& text);
