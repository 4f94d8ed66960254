/*
 * Words a gateway's exception as one line giving the cause and what to check; the caller must
 * already know that a gateway sent it.
 */
#include "CtlReplyText.h"

#include "CommandSet.h"
#include "ReplyRules.h"

namespace ctl {

std::string GatewayExceptionText(int code, int station) {
    const std::string head = "the gateway answered exception " + CommandSet::TwoDigitHex(code) + " (" +
                             ReplyRules::ExceptionMeaning(code) + "): ";
    const std::string st = std::to_string(station);
    // Codes other than GatewayPathUnavailable get the silent-station text below, so pass only
    // gateway exceptions.
    if (code == ReplyRules::GatewayPathUnavailable)
        return head + "it has no path to unit " + st + "; fix: check that the gateway routes unit " + st +
               " to the module's serial line, and --station";
    return head + "no module answered station " + st +
           " on the gateway's serial line; fix: check --station, that the gateway's line runs at the module's "
           "rate, the wiring and the module's power";
}

}   // namespace ctl
