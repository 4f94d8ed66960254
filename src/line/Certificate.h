#pragma once
// A module's certificate: what the module was found at, each step of its
// check with the verdict, and the hash of the frames, as JSON and as a
// printable HTML page (one A4 page, headings in Chinese and English).
// Plain C++, no Qt.
//
// The frames' hash: SHA-256 over the bytes of every step's request followed
// by its reply as received (without an adapter's echo), step after step in
// the order of steps, each frame whole with its CRC and nothing between
// frames. From a trace of the run (the TX and RX lines of the steps, in
// order) the same bytes are the hex pairs of those lines, read one after the
// other; a step with no reply adds its request only.
#include "ByteArray.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Line {

struct CertStep {
    std::string channel;    // "module", "relay 3", "input 2"
    std::string action;     // "set address", "switch on", "read back"
    std::string expected;   // "on", "5", "an answer"
    std::string got;        // what came, or why nothing came
    bool pass = false;
    std::string time;   // when it began, ISO 8601 ("2027-01-03T14:50:12.512")
    int ms = -1;        // from the request's start to the answer, -1 unknown
    ByteArray request;
    ByteArray reply;   // without an adapter's echo; empty when none came
};

// A moment: ms since 1970 (UTC) and the local offset from UTC in minutes.
struct CertTime {
    std::int64_t epochMs = 0;
    int utcOffsetMin = 0;
    static CertTime Now();   // the system's clock and zone
};
// "2027-01-03T14:50:12+08:00"
std::string IsoText(const CertTime& t);
// "20270103-145012", for file names
std::string FileTimeText(const CertTime& t);

struct CertificateData {
    std::string program;        // "tq38ctl", "tq38tool"
    std::string version;        // the program's version (tq38Version())
    std::string operatorName;   // the operator field, may be empty
    std::string position;       // the plan's position, empty outside a plan
    std::string port;           // "COM3", "/dev/ttyUSB0"
    int address = 0;            // the module's station address as read
    int rate = 0;               // its rate in bit/s as read
    bool checked = false;       // the loop-back check ran
    std::string wiring;         // the loop-back wiring, "1:1,2:2,3:3,4:4"; empty when none
    bool pass = false;          // the module's verdict
    CertTime time;              // when the certificate was made
    std::vector<CertStep> steps;
};

// The frames' hash as above, 64 lower-case hex digits; count and bytes
// receive the frames and bytes it covers.
std::string FramesSha256(const std::vector<CertStep>& steps, int* count = nullptr, std::size_t* bytes = nullptr);

// The JSON document (schema "tq38-certificate/1", UTF-8, one object).
std::string CertificateJson(const CertificateData& d);
// The printable page, self-contained (no script, no outside resource): one
// A4 page for up to 55 steps (the steps' font shrinks from 8 to 5 pt with
// more of them).
std::string CertificateHtml(const CertificateData& d);

// "A005-20270103-145012-1": the station, the time and a counter.
std::string CertificateBaseName(int address, const CertTime& t, int counter);

struct WrittenCertificate {
    std::string json, html;   // the paths written
    std::string problem;      // "" when both were written, else why not (nothing is left behind)
};
// Writes BASE.json and BASE.html into dir, BASE from the first counter
// (1, 2, ...) whose two names are both free: an existing file is never
// replaced, not even by a second program writing at the same moment. Each
// file is on the disk, whole, under its name, or not there at all.
WrittenCertificate WriteCertificate(const std::string& dir, const CertificateData& d);

}   // namespace Line
