/*
 * Converts the result of a module check into the data a certificate is made from. CertificateOf
 * fills the header fields and passes the steps through CertStepsOf, which keeps their order and
 * uses CertStepOf for each.
 */
#include "CtlCertificate.h"

#include "Tq38Version.h"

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
    // -1 marks a step that sent no request, so that it is not read as an exchange of 0 ms.
    c.ms = s.ex.request.empty() ? -1 : static_cast<int>(s.ex.doneMs - s.ex.sentMs);
    return c;
}

std::vector<Line::CertStep> CertStepsOf(const std::vector<CheckStep>& steps) {
    std::vector<Line::CertStep> out;
    out.reserve(steps.size());
    for (const CheckStep& s : steps) out.push_back(CertStepOf(s));
    return out;
}

Line::CertificateData CertificateOf(const CheckReport& r, const std::string& program) {
    Line::CertificateData d;
    d.program = program;
    d.version = tq38Version();
    d.operatorName = r.operatorName;
    d.port = r.port;
    // 0 stands for no address when the module did not answer.
    d.address = r.answers ? static_cast<int>(r.station) : 0;
    d.rate = r.rate;
    // A wiring in the report is what marks the loop-back check as done.
    d.checked = !r.wiring.empty();
    d.wiring = r.wiring;
    d.pass = r.pass;
    // The moment of this call, not of the steps, which carry their own times.
    d.time = Line::CertTime::Now();
    d.steps = CertStepsOf(r.steps);
    return d;
}

}   // namespace ctl
