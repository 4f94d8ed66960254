/*
 * Copies check steps into certificate steps one for one, in their order, and separately packs the
 * wiring of relays to inputs into one line of text.
 */
#include "CheckCertificate.h"

namespace ctl {

Line::CertStep CertStepOf(const CheckStep& s) {
    Line::CertStep c;
    c.channel = s.channel;
    c.action = s.action;
    c.expected = s.expected;
    c.got = s.got;
    c.pass = s.pass;
    c.time = s.time;
    c.request = s.ex.request;
    c.reply = s.ex.reply;
    // A step that sent nothing (the end of an interrupted check) has no time.
    c.ms = s.ex.request.empty() ? -1 : static_cast<int>(s.ex.doneMs - s.ex.sentMs);
    return c;
}

std::vector<Line::CertStep> CertStepsOf(const std::vector<CheckStep>& steps) {
    std::vector<Line::CertStep> out;
    out.reserve(steps.size());
    for (const CheckStep& s : steps) out.push_back(CertStepOf(s));
    return out;
}

std::string WiringText(const std::vector<int>& wiring) {
    std::string text;
    for (std::size_t r = 0; r < wiring.size(); ++r) {
        // The relay number comes from the index, so skipping an unwired relay does not renumber
        // those after it: {1, 0, 3} gives "1:1,3:3".
        if (wiring[r] <= 0) continue;
        if (!text.empty()) text += ',';
        text += std::to_string(r + 1) + ':' + std::to_string(wiring[r]);
    }
    return text;
}

}   // namespace ctl
