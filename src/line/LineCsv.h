#pragma once
// The line-wide CSV: one row per module checked, appended after its
// certificate was written. The header row comes first when the file is new
// or empty. The file is replaced whole with the row added, or left as it
// was; a device or FIFO gets the row written through. Plain C++, no Qt.
#include "Certificate.h"

#include <string>

namespace Line {

// "time,program,operator,position,port,address,rate,checked,wiring,result,steps,frames_sha256,json,html"
const char* LineCsvHeader();
// The row for d and its written files (without the line end).
std::string LineCsvRow(const CertificateData& d, const WrittenCertificate& w);
// Adds that row to path; "" on success, else why not (one line).
std::string AppendLineCsv(const std::string& path, const CertificateData& d, const WrittenCertificate& w);

}   // namespace Line
