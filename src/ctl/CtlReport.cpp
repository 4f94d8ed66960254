#include "CtlReport.h"

#include "CtlCertificate.h"
#include "FileOut.h"
#include "FrameCodec.h"

#include <sstream>

namespace ctl {

namespace {

std::string csv(const std::string& v) {
    std::string s = "\"";
    for (char c : v) s += c == '"' ? std::string("\"\"") : std::string(1, c);
    return s + "\"";
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Written (and removed) beside the report before the check starts: more
// than a report of several modules takes, so a disk too full for it is found
// before any relay switches.
constexpr std::size_t kProbeBytes = 64 * 1024;

// The columns after reply came later: readers of the first twelve go on working.
const char* const kCsvHeader =
    "port,device,rate,station_address,time,channel,step,expected,got,result,request,reply,ms,operator,frames_sha256\n";

// The rows of one module: its steps and its verdict.
std::string csvRows(const CheckReport& r) {
    const std::string head = csv(r.port) + ',' + csv(r.device) + ',' + std::to_string(r.rate) + ',' +
                             (r.answers ? std::to_string(r.station) : std::string()) + ',';
    const char* verdict = r.pass ? "PASS" : "FAIL";
    const std::vector<Line::CertStep> steps = CertStepsOf(r.steps);
    const std::string tail = csv(r.operatorName) + ',' + Line::FramesSha256(steps);
    std::ostringstream o;
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        const CheckStep& s = r.steps[i];
        o << head << csv(s.time) << ',' << csv(s.channel) << ',' << csv(s.action) << ',' << csv(s.expected) << ','
          << csv(s.got) << ',' << (s.pass ? "PASS" : "FAIL") << ',' << csv(FrameCodec::GetHEXString(s.ex.request))
          << ',' << csv(FrameCodec::GetHEXString(s.ex.reply)) << ','
          << (steps[i].ms >= 0 ? std::to_string(steps[i].ms) : std::string()) << ',' << tail << '\n';
    }
    o << head << csv(r.started) << ",\"module\",\"verdict\",\"PASS\"," << csv(verdict) << ',' << verdict << ",,,,"
      << tail << '\n';
    return o.str();
}

}   // namespace

std::string WriteReport(FileOut::Destination& to, const CheckReport& r, const Json& document) {
    if (endsWith(to.path(), ".json")) return to.write(Line::CertificateJson(CertificateOf(r, "tq38ctl")));
    return WriteReport(to, std::vector<CheckReport>{r}, document);
}

std::string WriteReport(FileOut::Destination& to, const std::vector<CheckReport>& reports, const Json& document) {
    const std::string& path = to.path();
    bool pass = !reports.empty();
    for (const CheckReport& r : reports) pass = pass && r.pass;
    std::string text;
    if (endsWith(path, ".json")) {
        Json doc = document;
        doc["ok"] = pass;
        text = doc.dump();
    } else {
        text = kCsvHeader;
        for (const CheckReport& r : reports) text += csvRows(r);
    }
    return to.write(text);
}

std::string ReportWritable(FileOut::Destination& to) { return to.check(kProbeBytes); }

}   // namespace ctl
