/*
 * Splits an endpoint's text into host and port by its scheme, brackets and last colon; IPv6 text
 * without brackets is turned away first, so that this colon can only be the one before the port.
 */
#include "NetworkEndpoint.h"

#include "Mbap.h"
#include "NumberText.h"

bool IsNetworkPort(const std::string& text) { return text.rfind("tcp://", 0) == 0 || IsGatewayPort(text); }

bool IsGatewayPort(const std::string& text) { return text.rfind(kGatewayScheme, 0) == 0; }

bool IsBareIpv6Port(const std::string& text) {
    if (!IsNetworkPort(text)) return false;
    const std::string rest = text.substr(text.find("://") + 3);
    // Differing first and last colons mean at least two: "::1" gives 0 and 1, "host:502" gives 4
    // both times.
    return !rest.empty() && rest[0] != '[' && rest.find(':') != rest.rfind(':');
}

bool ParseNetworkPort(const std::string& text, std::string& host, int& port) {
    if (!IsNetworkPort(text) || IsBareIpv6Port(text)) return false;
    const bool gateway = IsGatewayPort(text);
    std::string rest = text.substr(text.find("://") + 3);
    // An IPv6 address stands in brackets ("[::1]:5020"), with nothing but ":PORT" after them.
    const bool bracketed = !rest.empty() && rest[0] == '[';
    const auto close = rest.find(']');
    // The opening bracket is at 0, so close below 3 means fewer than two characters inside: "[::]"
    // has 3 and passes, "[a]" has 2 and fails.
    if (bracketed && (close == std::string::npos || close < 3 ||
                      (close + 1 < rest.size() && rest[close + 1] != ':') ||
                      rest.find_first_of("[]", close + 1) != std::string::npos))
        return false;
    // A gateway's port may be left out: Modbus TCP's own, 502. [::1] alone has no port either.
    if (gateway && (bracketed ? close + 1 == rest.size() : rest.find(':') == std::string::npos))
        rest += ":" + std::to_string(Mbap::kDefaultPort);
    const auto colon = rest.rfind(':');
    long n = 0;
    if (colon == std::string::npos || colon == 0 || (bracketed && colon != close + 1) ||
        !NumberText::Parse(rest.substr(colon + 1), 1, 65535, n))
        return false;
    host = bracketed ? rest.substr(1, close - 1) : rest.substr(0, colon);
    // host is already overwritten when this refuses; port changes only on success.
    if (host.find_first_of("[]") != std::string::npos) return false;
    port = static_cast<int>(n);
    return true;
}
