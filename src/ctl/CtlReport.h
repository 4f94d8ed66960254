#pragma once
// The module check's report file: CSV (one row a step and a verdict row), or
// for one module its certificate (tq38-certificate/1) when the name ends in
// ".json" (for several modules the command's JSON document).
#include "CtlLink.h"
#include "FileOut.h"
#include "Json.h"

#include <string>
#include <vector>

namespace ctl {

// One step of the module check.
struct CheckStep {
    std::string channel, action, expected, got;
    bool pass = false;
    Exchange ex;
    std::string time;   // IsoTimeText() when the step began
};

struct CheckReport {
    std::string port, device;
    int rate = 0;
    bool answers = false;   // the module answered the first read
    unsigned station = 0;   // its station address, when it answered
    std::string started;    // IsoTimeText() when the check began
    bool pass = false;
    std::vector<CheckStep> steps;
    std::string operatorName;   // --operator, for the certificate and the CSV
    std::string wiring;         // the loop-back wiring ("1:1,2:2,3:3,4:4"); "" without the check
};

// Writes the report to path (FileOut::Write); "" on success, else why it
// could not be written. document: the command's JSON document, written for a
// ".json" name. A regular file is replaced whole or not at all; a device or
// FIFO is written through.
// A module whose port did not open is a report with no answer and one step
// saying why; "ok" in the JSON is true only when every module passed.
std::string WriteReport(FileOut::Destination& to, const CheckReport& r, const Json& document);
// The same for several modules: one CSV header, then each module's rows (its
// section, every row naming its port, rate and station address).
std::string WriteReport(FileOut::Destination& to, const std::vector<CheckReport>& reports, const Json& document);
// Whether a report can be written there (Destination::check: a probe written
// beside it finds a full disk; a device or FIFO stays open for the report);
// "" when it can, else why not. For a check before anything is sent.
std::string ReportWritable(FileOut::Destination& to);
// "cannot write the report PATH: PROBLEM"
inline std::string ReportError(const std::string& path, const std::string& problem) {
    return "cannot write the report " + path + ": " + problem;
}

}   // namespace ctl
