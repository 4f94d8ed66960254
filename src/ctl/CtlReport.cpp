#include "CtlReport.h"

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

const char* const kCsvHeader = "port,device,rate,station_address,time,channel,step,expected,got,result,request,reply\n";

// The rows of one module: its steps and its verdict.
std::string csvRows(const CheckReport& r) {
    const std::string head = csv(r.port) + ',' + csv(r.device) + ',' + std::to_string(r.rate) + ',' +
                             (r.answers ? std::to_string(r.station) : std::string()) + ',';
    const char* verdict = r.pass ? "PASS" : "FAIL";
    std::ostringstream o;
    for (const auto& s : r.steps) {
        o << head << csv(s.time) << ',' << csv(s.channel) << ',' << csv(s.action) << ',' << csv(s.expected) << ','
          << csv(s.got) << ',' << (s.pass ? "PASS" : "FAIL") << ',' << csv(FrameCodec::GetHEXString(s.ex.request))
          << ',' << csv(FrameCodec::GetHEXString(s.ex.reply)) << '\n';
    }
    o << head << csv(r.started) << ",\"module\",\"verdict\",\"PASS\"," << csv(verdict) << ',' << verdict << ",,\n";
    return o.str();
}

}   // namespace

std::string WriteReport(FileOut::Destination& to, const CheckReport& r, const Json& document) {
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
