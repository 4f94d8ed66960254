#pragma once
// What tq38ctl says about a reply beyond its verdict.
#include <string>

namespace ctl {

// What a gateway's exception 0A or 0B to a request for station means, with what to check.
std::string GatewayExceptionText(int code, int station);

}   // namespace ctl
