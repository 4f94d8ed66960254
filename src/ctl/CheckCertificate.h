#pragma once
// The module check's steps as a certificate's steps (Line::CertStep): the
// step's texts and verdict, its frames (the request, the reply without an
// adapter's echo) and its time from the request going out to the answer.
// Plain C++, no Qt.
#include "CtlReport.h"
#include "Certificate.h"

#include <string>
#include <vector>

namespace ctl {

Line::CertStep CertStepOf(const CheckStep& s);
std::vector<Line::CertStep> CertStepsOf(const std::vector<CheckStep>& steps);

// The wiring as a certificate and tq38ctl write it: "1:1,2:2,5:3" (relay:input
// for each wired relay, relay n at index n - 1, 0 none); "" when none is wired.
std::string WiringText(const std::vector<int>& wiring);

}   // namespace ctl
