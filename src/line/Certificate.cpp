/*
 * Turns the data of one module's check into a JSON document and a printable HTML page, and stores
 * them as a pair of files under a shared base name. Both texts take their hash and counts from
 * FramesSha256 over the same steps, so they agree. WriteCertificate builds the texts once, looks
 * for a free counter and has publishNew write a temporary file, flush it and only then give it its
 * final name. The date helpers use integer arithmetic on a CertTime that carries its own UTC
 * offset, so a stored moment prints the same in another zone.
 */
#include "Certificate.h"

#include "FrameCodec.h"
#include "Sha256.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace Line {

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so a leap day falls at its end. For 2027-01-03 this gives
    // year 2026, era 5, yoe 26, doy 308 and doe 9804, and the result is 5 * 146097 + 9804 - 719468
    // = 20821.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down; yoe then
    // stays in 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Counted from March, five months in a row span 153 days; for April, (153 * 1 + 2) / 5 = 31
    // days lie before it.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The date and time of t on its local clock.
struct Fields {
    int year, month, day, hour, minute, second;
};

Fields localFields(const CertTime& t) {
    // Seconds are rounded down, not toward zero: -1 ms is second -1, the last of 1969. Adding the
    // offset here lets the rest work as if the local clock were UTC.
    std::int64_t s = t.epochMs / 1000 - (t.epochMs % 1000 < 0 ? 1 : 0) + static_cast<std::int64_t>(t.utcOffsetMin) * 60;
    std::int64_t days = s / 86400;
    std::int64_t rem = s % 86400;
    // A moment before 1970 leaves a negative remainder: second -1 becomes day -1 with 86399
    // seconds, which is 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // civil_from_days
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    // Takes out the era's leap days so far before dividing by 365. The last term keeps day 146096,
    // the final one of the era, in year 399 instead of 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp is 0 for March, so 10 and 11 are January and February, and the year below goes up by one
    // for them.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    return {static_cast<int>(y),
            static_cast<int>(m),
            static_cast<int>(d),
            static_cast<int>(rem / 3600),
            static_cast<int>(rem / 60 % 60),
            static_cast<int>(rem % 60)};
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        // As a signed char, a byte from 0x80 up would be negative and pass for a control character
        // below; such bytes must go through unchanged to keep UTF-8 text whole.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

// A single pass over the input, so the & of an entity just written is not escaped again.
std::string html(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string hex(const ByteArray& b) { return b.empty() ? std::string() : FrameCodec::GetHEXString(b); }

// A heading in both languages.
std::string both(const char* zh, const char* en) {
    // Both texts go in unescaped: pass fixed literals here, not data.
    return std::string("<span class=\"zh\">") + zh + "</span> <span class=\"en\">" + en + "</span>";
}

// Publishing a whole new file under a name that must not exist yet.
enum class Publish { Done, Taken, Failed };

// Must run before another call can change errno. A write that stops without setting an error code
// gets the fixed text.
std::string errorText() { return errno ? std::strerror(errno) : "write error"; }

#ifdef _WIN32
int processId() { return _getpid(); }
#else
int processId() { return static_cast<int>(getpid()); }
#endif

// Writes text to a file of its own in dir, on the disk, then gives it the
// name path if that name is free (Taken when it is not).
Publish publishNew(const std::string& path, const std::string& text, std::string& problem) {
    // The temporary file sits beside its target because a hard link cannot cross file systems; the
    // process id keeps two programs from sharing it.
    const std::string part = path + ".part" + std::to_string(processId());
    errno = 0;
#ifdef _WIN32
    const int fd = ::_open(part.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
        problem = "cannot create " + part + ": " + errorText();
        return Publish::Failed;
    }
    std::size_t done = 0;
    bool ok = true;
    // One write may take only part of the bytes, so the loop goes on from done until all are out.
    while (ok && done < text.size()) {
#ifdef _WIN32
        const int n = ::_write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
#else
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal that came before any byte was written is no failure: try again with ok still
        // true.
        if (n < 0 && errno == EINTR) continue;
#endif
        // A result of 0 counts as a failure too; otherwise the loop could spin without progress.
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
#ifdef _WIN32
    ok = ok && ::_commit(fd) == 0;
    ok = ::_close(fd) == 0 && ok;
#else
    // The contents must reach the disk before the final name exists, or a power cut could leave
    // that name on an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even after a failed
    // write; its own error counts as well.
    ok = ::close(fd) == 0 && ok;
#endif
    if (!ok) {
        problem = "cannot write " + path + ": " + errorText();
        std::remove(part.c_str());
        return Publish::Failed;
    }
    errno = 0;
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING an existing name is left alone.
    const bool named = MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    const bool taken = !named && (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS);
    if (!named) std::remove(part.c_str());
#else
    // link() gives the name only when it is free: an existing file is never replaced.
    const bool named = ::link(part.c_str(), path.c_str()) == 0;
    // Only an occupied name sends the caller on to another counter. Any other error, such as a
    // file system without hard links, is a failure.
    const bool taken = !named && errno == EEXIST;
    // unlink may change errno, but the message below needs the value from link. After a successful
    // link the file has two names, and unlink drops just the temporary one.
    const int linkErrno = errno;
    ::unlink(part.c_str());
    errno = linkErrno;
#endif
    if (named) return Publish::Done;
    if (taken) return Publish::Taken;
    problem = "cannot name " + path + ": " + errorText();
    return Publish::Failed;
}

// The directory entries of dir on the disk (the new names survive a power cut).
void syncDirectory(const std::string& dir) {
#ifndef _WIN32
    // Best effort: a directory that cannot be opened is passed over, since the files already have
    // their names.
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)dir;
#endif
}

// Only a quick look ahead: a name free now may be taken a moment later, and publishNew settles
// that.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}   // namespace

CertTime CertTime::Now() {
    CertTime t;
    t.epochMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::time_t s = static_cast<std::time_t>(t.epochMs / 1000);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &s);
#else
    localtime_r(&s, &local);
#endif
    // Reads the local fields back as if they were UTC; the distance to the true seconds is the
    // offset at that moment, summer time included. Local 14:50:12 at 06:50:12 UTC gives 28800 s,
    // so 480 minutes.
    const std::int64_t localSeconds = daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                                    static_cast<unsigned>(local.tm_mday)) *
                                          86400 +
                                      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    t.utcOffsetMin = static_cast<int>((localSeconds - static_cast<std::int64_t>(s)) / 60);
    return t;
}

std::string IsoText(const CertTime& t) {
    const Fields f = localFields(t);
    // The sign is printed separately, so both parts must be positive: -210 gives -03:30, while
    // dividing the raw value would put a minus in each part.
    const int off = t.utcOffsetMin < 0 ? -t.utcOffsetMin : t.utcOffsetMin;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, t.utcOffsetMin < 0 ? '-' : '+', off / 60, off % 60);
    return buf;
}

// Leaves out colons, which Windows file names do not allow, and the offset. When clocks go back,
// two moments an hour apart can share a text; the certificate's counter then tells them apart.
std::string FileTimeText(const CertTime& t) {
    const Fields f = localFields(t);
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
    return buf;
}

// Empty frames are neither hashed nor counted. A step with an 8-byte request and an 8-byte reply,
// then one with an 8-byte request alone, gives 3 frames and 24 bytes.
std::string FramesSha256(const std::vector<CertStep>& steps, int* count, std::size_t* bytes) {
    Sha256 h;
    int frames = 0;
    std::size_t total = 0;
    for (const CertStep& s : steps) {
        for (const ByteArray* f : {&s.request, &s.reply}) {
            if (f->empty()) continue;
            h.add(f->data(), f->size());
            ++frames;
            total += f->size();
        }
    }
    if (count) *count = frames;
    if (bytes) *bytes = total;
    return h.finishHex();
}

std::string CertificateJson(const CertificateData& d) {
    int frames = 0;
    std::size_t bytes = 0;
    const std::string sha = FramesSha256(d.steps, &frames, &bytes);
    // Text from the data passes through jsonString, and a new text field must do so too; numbers,
    // booleans and the hash's hex digits go in bare.
    std::string j = "{\n";
    j += "  \"schema\": \"tq38-certificate/1\",\n";
    j += "  \"program\": " + jsonString(d.program) + ",\n";
    j += "  \"version\": " + jsonString(d.version) + ",\n";
    j += "  \"time\": " + jsonString(IsoText(d.time)) + ",\n";
    j += "  \"operator\": " + jsonString(d.operatorName) + ",\n";
    j += "  \"position\": " + jsonString(d.position) + ",\n";
    j += "  \"port\": " + jsonString(d.port) + ",\n";
    j += "  \"module\": {\"address\": " + std::to_string(d.address) + ", \"rate\": " + std::to_string(d.rate) + "},\n";
    j += "  \"checked\": " + std::string(d.checked ? "true" : "false") + ",\n";
    j += "  \"wiring\": " + jsonString(d.wiring) + ",\n";
    j += "  \"pass\": " + std::string(d.pass ? "true" : "false") + ",\n";
    j += "  \"steps\": [";
    for (std::size_t i = 0; i < d.steps.size(); ++i) {
        const CertStep& s = d.steps[i];
        // The comma goes before each step but the first, so none trails the last, which JSON
        // forbids.
        j += i ? ",\n" : "\n";
        // An unknown duration becomes null rather than -1, and a missing reply an empty string.
        j += "    {\"channel\": " + jsonString(s.channel) + ", \"action\": " + jsonString(s.action) +
             ", \"expected\": " + jsonString(s.expected) + ", \"got\": " + jsonString(s.got) +
             ", \"pass\": " + (s.pass ? "true" : "false") + ", \"time\": " + jsonString(s.time) +
             ", \"ms\": " + (s.ms >= 0 ? std::to_string(s.ms) : std::string("null")) +
             ", \"request\": " + jsonString(hex(s.request)) + ", \"reply\": " + jsonString(hex(s.reply)) + "}";
    }
    j += d.steps.empty() ? "],\n" : "\n  ],\n";
    j += "  \"frames\": {\"count\": " + std::to_string(frames) + ", \"bytes\": " + std::to_string(bytes) +
         ", \"sha256\": \"" + sha +
         "\", \"covers\": \"each step's request, then its reply as received (no echo), in step order, nothing "
         "between frames\"}\n";
    j += "}\n";
    return j;
}

std::string CertificateHtml(const CertificateData& d) {
    int frames = 0;
    std::size_t bytes = 0;
    const std::string sha = FramesSha256(d.steps, &frames, &bytes);
    // The steps' table shares the page with the rest: its font shrinks with
    // more rows (a row of 140 mm / n), so that up to 55 rows print on one page.
    const double rowMm = 140.0 / static_cast<double>(std::max<std::size_t>(d.steps.size(), 1));
    // Inverts the row height: 0.5 mm is kept for padding and rules, 1.15 is the line height in the
    // style below and 0.3528 the millimetres in a point. 40 steps give 3.5 mm and 7.4 pt; up to 37
    // steps the 8 pt cap holds, and from 56 on the 5 pt floor does, so the table then outgrows its
    // 140 mm. The lower bound of 1 on the row count avoids dividing by zero for an empty list.
    const double fontPt = std::max(5.0, std::min(8.0, (rowMm - 0.5) / 1.15 / 0.3528));
    const bool dense = d.steps.size() > 30;
    char stepFont[16];
    std::snprintf(stepFont, sizeof stepFont, "%.1fpt", fontPt);
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
    h += "<title>模块合格证 Module certificate – " +
         html(d.position.empty() ? "A" + std::to_string(d.address) : d.position) + "</title>\n";
    h +=
        "<style>\n"
        "@page { size: A4; margin: 12mm; }\n"
        "* { box-sizing: border-box; }\n"
        "body { font-family: \"Noto Sans CJK SC\", \"Microsoft YaHei\", \"SimSun\", \"AR PL UMing CN\", sans-serif;"
        " font-size: 9pt; color: #000; margin: 0; }\n"
        "@media screen { body { width: 186mm; margin: 12mm auto; } }\n"
        "h1 { font-size: 16pt; margin: 0 0 3mm; border-bottom: 0.6mm solid #000; padding-bottom: 1.5mm; }\n"
        "h2 { font-size: 10.5pt; margin: 4mm 0 1.5mm; }\n"
        ".en { font-weight: normal; color: #333; }\n"
        "table { border-collapse: collapse; width: 100%; }\n"
        "table.facts td { padding: 0.8mm 1.5mm; vertical-align: top; }\n"
        "table.facts td.k { width: 58mm; color: #333; }\n"
        "table.steps { font-size: " +
        std::string(stepFont) +
        "; line-height: 1.15; }\n"
        "table.steps th, table.steps td { border: 0.2mm solid #888; padding: " +
        std::string(dense ? "0.1mm" : "0.4mm") +
        " 1mm; text-align: left; }\n"
        "table.steps th { background: #eee; }\n"
        "tr { page-break-inside: avoid; }\n"
        "td.fail { color: #b00000; font-weight: bold; }\n"
        ".verdict { font-size: 22pt; font-weight: bold; border: 0.8mm solid; padding: 1.5mm 4mm; display: inline-block;"
        " margin: 1mm 0 0; }\n"
        ".verdict.pass { color: #006400; }\n"
        ".verdict.fail { color: #b00000; }\n"
        ".mono { font-family: \"DejaVu Sans Mono\", Consolas, monospace; font-size: 7.5pt; word-break: break-all; }\n"
        ".sign { margin-top: 8mm; display: flex; gap: 20mm; }\n"
        ".sign div { flex: 1; border-top: 0.3mm solid #000; padding-top: 1mm; }\n"
        "</style>\n</head>\n<body>\n";
    h += "<h1>" + both("TQ38 模块合格证", "TQ38 module certificate") + "</h1>\n";
    // The verdict is printed as given in the data; it is not worked out from the steps' own
    // results.
    h += "<div class=\"verdict " + std::string(d.pass ? "pass" : "fail") + "\" role=\"status\">" +
         (d.pass ? both("合格", "PASS") : both("不合格", "FAIL")) + "</div>\n";
    h += "<h2>" + both("模块", "Module") + "</h2>\n<table class=\"facts\">\n";
    // The value goes in as markup, because some callers pass spans and line breaks. Callers must
    // therefore put plain text through html() themselves.
    const auto fact = [&h](const char* zh, const char* en, const std::string& value) {
        h += "<tr><td class=\"k\">" + both(zh, en) + "</td><td>" + value + "</td></tr>\n";
    };
    if (!d.position.empty()) fact("位置", "Position", html(d.position));
    fact("站地址（读得）", "Station address (as read)", std::to_string(d.address));
    fact("波特率（读得）", "Rate (as read)", std::to_string(d.rate) + " bit/s");
    fact("端口", "Port", html(d.port));
    // The wiring shows only when the check ran, whereas the JSON writes it either way.
    fact("回环测试", "Loop-back check",
         d.checked ? both("是", "yes") + (d.wiring.empty() ? std::string() : "（" + html(d.wiring) + "）")
                   : both("否", "no"));
    h += "</table>\n";
    h += "<h2>" + both("步骤", "Steps") + "</h2>\n<table class=\"steps\">\n<tr><th>#</th><th>" +
         both("通道", "Channel") + "</th><th>" + both("动作", "Action") + "</th><th>" + both("期望", "Expected") +
         "</th><th>" + both("读得", "Got") + "</th><th>" + both("结论", "Verdict") + "</th><th>" +
         both("时间", "Time") + "</th><th>ms</th></tr>\n";
    for (std::size_t i = 0; i < d.steps.size(); ++i) {
        const CertStep& s = d.steps[i];
        // The time of day alone: the date stands in the record below.
        const std::size_t tpos = s.time.find('T');
        // "2027-01-03T14:50:12.512" becomes "14:50:12.512"; a time without a T is shown whole.
        const std::string clock = tpos == std::string::npos ? s.time : s.time.substr(tpos + 1);
        h += "<tr><td>" + std::to_string(i + 1) + "</td><td>" + html(s.channel) + "</td><td>" + html(s.action) +
             "</td><td>" + html(s.expected) + "</td><td>" + html(s.got) + "</td><td" +
             (s.pass ? ">" + both("通过", "pass") : " class=\"fail\">" + both("失败", "FAIL")) + "</td><td>" +
             html(clock) + "</td><td>" + (s.ms >= 0 ? std::to_string(s.ms) : std::string()) + "</td></tr>\n";
    }
    h += "</table>\n";
    h += "<h2>" + both("记录", "Record") + "</h2>\n<table class=\"facts\">\n";
    fact("工具版本", "Tool version", html(d.program + " " + d.version));
    fact("日期时间", "Date and time", html(IsoText(d.time)));
    fact("操作员", "Operator", html(d.operatorName));
    fact("帧的 SHA-256", "SHA-256 of the frames",
         "<span class=\"mono\">" + sha + "</span><br>" + std::to_string(frames) + " " + both("帧", "frames") + ", " +
             std::to_string(bytes) + " " + both("字节", "bytes") + "<br><span class=\"en\">" +
             both("每步的请求再接其应答（无回声），按步骤顺序，帧间无分隔",
                  "each step's request, then its reply (no echo), in step order, nothing between") +
             "</span>");
    h += "</table>\n";
    h += "<div class=\"sign\"><div>" + both("操作员签字", "Operator's signature") + "</div><div>" +
         both("检验", "Inspected by") + "</div></div>\n";
    h += "</body>\n</html>\n";
    return h;
}

// Three digits are a minimum width, not a limit: 5 gives A005 and 1234 gives A1234.
std::string CertificateBaseName(int address, const CertTime& t, int counter) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "A%03d", address);
    return std::string(buf) + "-" + FileTimeText(t) + "-" + std::to_string(counter);
}

WrittenCertificate WriteCertificate(const std::string& dir, const CertificateData& d) {
    WrittenCertificate w;
    // Both texts are complete before any file is touched and do not contain the counter, so they
    // serve for each name tried.
    const std::string json = CertificateJson(d);
    const std::string page = CertificateHtml(d);
    std::string prefix = dir;
#ifdef _WIN32
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\' && prefix.back() != ':') prefix += '\\';
#else
    // An empty dir stays empty and means the current directory; a separator added to it would
    // point to the root.
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
#endif
    for (int counter = 1; counter <= 9999; ++counter) {
        const std::string base = prefix + CertificateBaseName(d.address, d.time, counter);
        // One occupied name is enough to skip the counter, since the two files must share a base
        // name.
        if (exists(base + ".json") || exists(base + ".html")) continue;
        std::string problem;
        Publish p = publishNew(base + ".json", json, problem);
        // Another program took the name after the check above: go on with the next counter.
        if (p == Publish::Taken) continue;
        // Other failures end the search at once, with both paths left empty and the reason in
        // problem.
        if (p == Publish::Failed) {
            w.problem = problem;
            return w;
        }
        p = publishNew(base + ".html", page, problem);
        if (p != Publish::Done) {
            // The pair stays together: the JSON goes with the page it could not get.
            std::remove((base + ".json").c_str());
            if (p == Publish::Taken) continue;
            w.problem = problem;
            return w;
        }
        // Done once both names are in place, so a single flush of the directory covers the pair.
        syncDirectory(dir);
        w.json = base + ".json";
        w.html = base + ".html";
        return w;
    }
    // Reached only when each of the 9999 counters was occupied.
    w.problem = "no free certificate name in " + (dir.empty() ? std::string(".") : dir);
    return w;
}

}   // namespace Line
