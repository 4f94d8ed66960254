#pragma once
// A module check as a certificate: the check's steps as the certificate's,
// and the facts of a check report. For tq38ctl and the window alike.
#include "Certificate.h"
#include "CtlReport.h"

#include <string>
#include <vector>

namespace ctl {

// One step: its texts, the request and the reply (without an echo) and the
// time from the request's start to the answer.
Line::CertStep CertStepOf(const CheckStep& s);
std::vector<Line::CertStep> CertStepsOf(const std::vector<CheckStep>& steps);

// The certificate of a report: the module's address (0 when it did not
// answer) and rate, the steps, the verdict, the operator and the wiring
// (r.wiring, "" without the loop-back check), made now. program: "tq38ctl".
Line::CertificateData CertificateOf(const CheckReport& r, const std::string& program);

}   // namespace ctl
