/*
 * Keeps a CSV log with one row per certificate. LineCsvRow flattens the certificate's data and the
 * written paths into fields, and AppendLineCsv reads the present file, adds the header if there is
 * no text yet, and hands the whole new text to FileOut::Write. An empty path in a row means that
 * no file was written for it.
 */
#include "LineCsv.h"

#include "FileOut.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace Line {

namespace {

// A field quoted when it holds a comma, a quote or a line end.
std::string field(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    // Quotes inside a quoted field are doubled: a"b becomes "a""b".
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// 1 a regular file, 0 not there, -1 something else (a device, a FIFO).
int kindOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? 1 : -1;
}

}   // namespace

const char* LineCsvHeader() {
    return "time,program,operator,position,port,address,rate,checked,wiring,result,steps,frames_sha256,json,html";
}

std::string LineCsvRow(const CertificateData& d, const WrittenCertificate& w) {
    // The order must match LineCsvHeader column by column; nothing checks this.
    const std::string cols[] = {IsoText(d.time),
                                d.program,
                                d.operatorName,
                                d.position,
                                d.port,
                                std::to_string(d.address),
                                std::to_string(d.rate),
                                d.checked ? "yes" : "no",
                                d.wiring,
                                d.pass ? "PASS" : "FAIL",
                                std::to_string(d.steps.size()),
                                FramesSha256(d.steps),
                                w.json,
                                w.html};
    std::string row;
    // The comma depends on row being non-empty, so the first column must never be empty; the time
    // meets this.
    for (const std::string& c : cols) row += (row.empty() ? "" : ",") + field(c);
    return row;
}

std::string AppendLineCsv(const std::string& path, const CertificateData& d, const WrittenCertificate& w) {
    const std::string row = LineCsvRow(d, w) + "\n";
    const int kind = kindOf(path);
    // A device or FIFO gets the bare row: it has no earlier contents to read back, and no header
    // is added.
    if (kind < 0) return FileOut::Write(path, row);
    std::string text;
    if (kind > 0) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return "cannot read " + path;
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    if (text.empty()) text = std::string(LineCsvHeader()) + "\n";
    else if (text.back() != '\n') text += '\n';
    // Any unfinished last line has been closed by now, so the row starts on its own line.
    text += row;
    return FileOut::Write(path, text);
}

}   // namespace Line
