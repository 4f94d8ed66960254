#include "CtlReport.h"

#include "FrameCodec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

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

std::string errorText(const char* otherwise) { return errno ? std::strerror(errno) : otherwise; }

// The file a report is written to before it is renamed into place.
std::string partName(const std::string& path) {
#ifdef _WIN32
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(getpid());
#endif
    return path + ".part" + std::to_string(pid);
}

// Writes text to path and makes sure it is on the disk; "" or why not.
std::string writeWhole(const std::string& path, const std::string& text) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return errorText("cannot create the file");
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
#ifndef _WIN32
    ok = ok && fsync(fileno(f)) == 0;
#endif
    std::string problem = ok ? std::string() : errorText("write error");
    if (std::fclose(f) != 0 && problem.empty()) problem = errorText("write error");
    return problem;
}

// Renames from over to (replacing it).
bool replaceFile(const std::string& from, const std::string& to) {
    errno = 0;
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}   // namespace

std::string WriteReport(const std::string& path, const CheckReport& r, const Json& document) {
    return WriteReport(path, std::vector<CheckReport>{r}, document);
}

std::string WriteReport(const std::string& path, const std::vector<CheckReport>& reports, const Json& document) {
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
    if (const std::string problem = ReportWritable(path); !problem.empty()) return problem;
    const std::string part = partName(path);
    std::string problem = writeWhole(part, text);
    if (problem.empty() && !replaceFile(part, path)) problem = errorText("cannot rename the file into place");
    if (!problem.empty()) std::remove(part.c_str());
    return problem;
}

std::string ReportWritable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR) return "it is a directory";
    const std::string part = partName(path);
    errno = 0;
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) return errorText("cannot create a file beside it");
    std::fclose(f);
    std::remove(part.c_str());
    return std::string();
}

}   // namespace ctl
