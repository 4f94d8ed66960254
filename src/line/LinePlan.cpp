/*
 * Turns the CSV text of a plan into rows or a list of faults, never both. LoadPlan() checks and
 * reads the file and hands its bytes to ParsePlan(), which runs one Parser over them.
 * Parser::run() refuses whole-file faults first, then cuts the text into lines and each line into
 * fields; the first line with content sets the column indexes that the later rows are read by. Row
 * faults are collected so that one pass can report several, and PlanFaultText() puts each into
 * words as it is added.
 */
#include "LinePlan.h"

#include "CommandSet.h"
#include "Module.h"
#include "NumberText.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace Line {

namespace {

// Only spaces and tabs count as blank; a string of nothing else comes back empty, since b stops at
// e.
std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// The cast to unsigned char is needed: tolower() is undefined for a negative char, which bytes of
// 0x80 and up are where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The lead byte tells how many continuation bytes follow (n) and gives the top bits of the code
// point; each continuation byte adds six more. Example: C3 A9 gives n = 1 and cp = 3, then 3 * 64
// + 0x29 = 0xE9, and i moves on by 2.
bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            // A continuation byte without a lead byte, or a byte of 0xF8 and up, starts no
            // character.
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            // The sequence is cut off by the end of the string; without this test s[i + k] would
            // read past it.
            if (i + k >= s.size()) return false;
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Splits one line into fields: commas separate, a field in double quotes may
// hold commas and "" for a quote; spaces around a field are dropped.
// false, with the fault, for a quote that does not close or text after a closing quote.
bool splitFields(const std::string& line, std::vector<std::string>& fields, PlanFault& why) {
    fields.clear();
    std::size_t i = 0;
    // Each turn takes one field and leaves i on the comma after it or at the end of the line.
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    // A doubled quote stands for one quote and the field goes on; a single one
                    // closes it. So "a ""b""" gives a "b".
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field += line[i++];
            }
            if (!closed) {
                why = PlanFault::OpenQuote;
                return false;
            }
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i < line.size() && line[i] != ',') {
                why = PlanFault::TextAfterQuote;
                return false;
            }
            // Pushed without trim(): blanks inside the quotes belong to the value.
            fields.push_back(field);
        } else {
            // Only a quote at the start of a field is special. Here it is ordinary text, so 19"
            // rack stays as written.
            const std::size_t comma = line.find(',', i);
            fields.push_back(trim(line.substr(i, comma == std::string::npos ? std::string::npos : comma - i)));
            i = comma == std::string::npos ? line.size() : comma;
        }
        // Being at a comma means another field follows, even an empty one: "a," gives two fields
        // and ",,," gives four.
        if (i >= line.size()) return true;
        ++i;   // the comma
    }
}

// The lines of text, each with its number; line ends CRLF, LF or CR.
std::vector<std::pair<int, std::string>> splitLines(const std::string& text) {
    // Quotes play no part here, so a line break inside a quoted field ends the line, and
    // splitFields() then reports OpenQuote.
    std::vector<std::pair<int, std::string>> lines;
    int number = 1;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(number++, cur);
            cur.clear();
            // CRLF is one line end. Without this skip the LF would count as an empty line of its
            // own and the numbers in later messages would be too high.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    // The last line may lack a line end; a text that ends with one gets no extra empty line.
    if (!cur.empty()) lines.emplace_back(number, cur);
    return lines;
}

bool allEmpty(const std::vector<std::string>& fields) {
    return std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); });
}

// A negative code means the module does not have the rate. takeRow() tests for the rate no port
// runs at before it calls this, so that rate gets its own fault, RateNoPort.
bool usableRate(long long rate) {
    const int code = CommandSet::DeviceRateCode(static_cast<long>(rate));
    return code >= 0 && code != Module::kUnusableRateCode;
}

// Fills one Plan. The column indexes and the two maps of values seen are not reset by run(), so a
// Parser serves for a single text.
class Parser {
public:
    explicit Parser(Plan& plan) : m_plan(plan) {}

    void problem(int line, PlanFault fault, const std::string& value = std::string(), int otherLine = 0,
                 const std::string& otherPosition = std::string()) {
        PlanProblem p;
        p.line = line;
        p.fault = fault;
        p.value = value;
        p.otherLine = otherLine;
        p.otherPosition = otherPosition;
        add(p);
    }
    // The text is made last, from the other members, so these must be set before the call. Once
    // kMaxProblems entries are held, further ones are dropped while parsing goes on.
    void add(PlanProblem p) {
        p.text = PlanFaultText(p);
        if (m_plan.problems.size() < kMaxProblems) m_plan.problems.push_back(p);
    }

    void run(std::string text) {
        // Tested before the zero byte: ASCII characters in UTF-16 contain zero bytes, and the
        // ZeroByte message would hide the real cause.
        if (text.size() >= 2 &&
            ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
            problem(0, PlanFault::Utf16);
            return;
        }
        // Left in place, the mark would become part of the first column's name, and takeHeader()
        // would not know that column.
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        if (text.find('\0') != std::string::npos) {
            problem(0, PlanFault::ZeroByte);
            return;
        }
        const auto lines = splitLines(text);
        bool header = false;
        for (const auto& [number, line] : lines) {
            if (trim(line).empty()) continue;
            if (!validUtf8(line)) {
                problem(number, PlanFault::NotUtf8);
                continue;
            }
            std::vector<std::string> fields;
            // Only a start value; splitFields() sets the fault whenever it returns false.
            PlanFault why = PlanFault::OpenQuote;
            if (!splitFields(line, fields, why)) {
                problem(number, why);
                // No row can be read without the columns, so a broken header line ends the run. A
                // broken row is only skipped, to find the faults of the rows after it.
                if (!header) return;
                continue;
            }
            if (allEmpty(fields)) continue;
            if (!header) {
                if (!takeHeader(number, line, fields)) return;
                header = true;
                continue;
            }
            takeRow(number, fields);
        }
        // Empty and NoRows are reported only when nothing else was, as an earlier fault already
        // explains why there is no header or row.
        if (!header && m_plan.problems.empty()) problem(0, PlanFault::Empty);
        else if (header && m_plan.rows.empty() && m_plan.problems.empty()) problem(0, PlanFault::NoRows);
        // Rows accepted before or after a faulty one go too, so a caller can't work on part of a
        // plan.
        if (!m_plan.problems.empty()) m_plan.rows.clear();
    }

private:
    // Finds which column holds what and stops at the first fault, since the rows can't be judged
    // without a sound header.
    bool takeHeader(int number, const std::string& line, const std::vector<std::string>& fields) {
        // Without a comma, "position;address;baud" arrives as a single field. Caught here, it gets
        // a message about the separator instead of one about an unknown column.
        if (fields.size() == 1 && line.find(';') != std::string::npos) {
            problem(number, PlanFault::Semicolons);
            return false;
        }
        std::map<std::string, int> at;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::string name = lower(fields[i]);
            if (name != "position" && name != "address" && name != "baud" && name != "check") {
                problem(number, PlanFault::UnknownColumn, fields[i]);
                return false;
            }
            // emplace() inserts nothing when the name is there already, which shows a column named
            // twice, also when the letter case differs.
            if (!at.emplace(name, static_cast<int>(i)).second) {
                problem(number, PlanFault::ColumnTwice, name);
                return false;
            }
        }
        for (const char* need : {"position", "address", "baud"}) {
            if (!at.count(need)) {
                problem(number, PlanFault::MissingColumn, need);
                return false;
            }
        }
        // For "baud,address,position" this gives m_position = 2, m_address = 1 and m_baud = 0.
        m_position = at["position"];
        m_address = at["address"];
        m_baud = at["baud"];
        m_plan.hasCheckColumn = at.count("check") != 0;
        // -1 stands for no check column; takeRow() then leaves row.check false.
        m_check = m_plan.hasCheckColumn ? at["check"] : -1;
        m_columns = fields.size();
        return true;
    }

    // Goes through all the cells before it gives up on a row, so one row can report a bad
    // position, address, rate and check together.
    void takeRow(int number, const std::vector<std::string>& fields) {
        // Must come first: the cells are fetched by the header's indexes, which could lie past the
        // end of a shorter row.
        if (fields.size() != m_columns) {
            PlanProblem p;
            p.line = number;
            p.fault = PlanFault::ColumnCount;
            p.count = static_cast<int>(fields.size());
            p.want = static_cast<int>(m_columns);
            add(p);
            return;
        }
        PlanRow row;
        row.line = number;
        row.position = fields[static_cast<std::size_t>(m_position)];
        bool ok = true;
        if (row.position.empty()) {
            problem(number, PlanFault::EmptyPosition);
            ok = false;
        } else if (const auto it = m_positions.find(row.position); it != m_positions.end()) {
            problem(number, PlanFault::DuplicatePosition, row.position, it->second);
            ok = false;
        }
        const std::string& a = fields[static_cast<std::size_t>(m_address)];
        long long address = 0;
        // The limit is far above any station address, so that 300 counts as a number and gets the
        // out-of-range message below, not the one for text.
        if (!NumberText::Parse(a, 0, 1LL << 40, address)) {
            problem(number, a.empty() ? PlanFault::EmptyAddress : PlanFault::AddressNotNumber, a);
            ok = false;
        } else if (address < 1 || address > Module::kMaxStation) {
            problem(number, PlanFault::AddressOutOfRange, a);
            ok = false;
        } else if (const auto it = m_addresses.find(static_cast<int>(address)); it != m_addresses.end()) {
            problem(number, PlanFault::DuplicateAddress, std::to_string(address), it->second.first, it->second.second);
            ok = false;
        }
        const std::string& b = fields[static_cast<std::size_t>(m_baud)];
        long long rate = 0;
        if (!NumberText::Parse(b, 0, 1LL << 40, rate)) {
            problem(number, b.empty() ? PlanFault::EmptyRate : PlanFault::RateNotNumber, b);
            ok = false;
        } else if (rate == Module::kDeviceRates[Module::kUnusableRateCode]) {
            problem(number, PlanFault::RateNoPort, b);
            ok = false;
        } else if (!usableRate(rate)) {
            problem(number, PlanFault::RateUnknown, b);
            ok = false;
        }
        if (m_check >= 0) {
            const std::string c = lower(fields[static_cast<std::size_t>(m_check)]);
            // "no" and an empty cell both leave the default, false.
            if (c == "yes") row.check = true;
            else if (c != "no" && !c.empty()) {
                problem(number, PlanFault::BadCheck, fields[static_cast<std::size_t>(m_check)]);
                ok = false;
            }
        }
        // Recorded even when the row has other faults, so a later repeat is still found. emplace()
        // keeps the first entry: a third use of a position also names the line of the first.
        if (!row.position.empty()) m_positions.emplace(row.position, number);
        if (!ok) return;
        row.address = static_cast<int>(address);
        row.rate = static_cast<int>(rate);
        // Only an accepted row takes its address, so a DuplicateAddress message points to a row
        // that had no fault of its own.
        m_addresses.emplace(row.address, std::make_pair(number, row.position));
        m_plan.rows.push_back(row);
    }

    Plan& m_plan;
    // Indexes into a row's fields, set by takeHeader().
    int m_position = -1, m_address = -1, m_baud = -1, m_check = -1;
    std::size_t m_columns = 0;
    // Each position with the line it was first seen on.
    std::map<std::string, int> m_positions;
    // The address of each accepted row, with that row's line and position for the message about a
    // duplicate.
    std::map<int, std::pair<int, std::string>> m_addresses;
};

}   // namespace

Plan ParsePlan(const std::string& text) {
    Plan plan;
    Parser(plan).run(text);
    return plan;
}

namespace {

// A plan that consists of one fault. The line stays 0, which ProblemText() shows as a problem of
// the file as a whole. The text is set here because no Parser is involved.
Plan fileProblem(PlanFault fault) {
    Plan plan;
    PlanProblem p;
    p.fault = fault;
    p.text = PlanFaultText(p);
    plan.problems.push_back(p);
    return plan;
}

}   // namespace

Plan LoadPlan(const std::string& path) {
    // A FIFO or a device would be read without end, or wait for a writer.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fileProblem(PlanFault::Unreadable);
    if ((st.st_mode & S_IFMT) != S_IFREG) return fileProblem(PlanFault::NotAFile);
    std::ifstream in(path, std::ios::binary);
    if (!in) return fileProblem(PlanFault::Unreadable);
    // One byte more than the limit: if the buffer fills up, the file is too large, and no more of
    // it has to be read.
    std::string text(kMaxPlanBytes + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case here; only
    // badbit tells of a read error. gcount() then gives the bytes that really came.
    if (in.bad()) return fileProblem(PlanFault::Unreadable);
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxPlanBytes) return fileProblem(PlanFault::TooLarge);
    return ParsePlan(text);
}

// Reads the fault and the members that go with it, not p.text, so add() can use it to fill that
// member.
std::string PlanFaultText(const PlanProblem& p) {
    const std::string q = "\"" + p.value + "\"";
    switch (p.fault) {
    case PlanFault::Unreadable: return "cannot be read";
    case PlanFault::TooLarge: return "is larger than 1 MiB: it is no plan";
    case PlanFault::NotAFile: return "is not a regular file";
    case PlanFault::Utf16: return "the plan is UTF-16 text: save it as CSV UTF-8";
    case PlanFault::ZeroByte: return "the plan holds a zero byte: it is no CSV text";
    case PlanFault::NotUtf8: return "the line is not UTF-8 text: save the plan as CSV UTF-8";
    case PlanFault::OpenQuote: return "a quoted field does not end (a line break inside quotes is not taken)";
    case PlanFault::TextAfterQuote: return "text after a closing quote";
    case PlanFault::Semicolons: return "the columns are separated by ';': save the plan as CSV with commas";
    case PlanFault::UnknownColumn:
        return "the header names an unknown column " + q + " (the columns: position,address,baud and optionally check)";
    case PlanFault::ColumnTwice: return "the header names the column " + p.value + " twice";
    case PlanFault::MissingColumn:
        return "the header has no column " + p.value + " (the header row: position,address,baud and optionally check)";
    case PlanFault::ColumnCount:
        return std::to_string(p.count) + (p.count == 1 ? " column" : " columns") + " where the header has " +
               std::to_string(p.want);
    case PlanFault::Empty: return "the plan is empty: it needs the header row position,address,baud";
    case PlanFault::NoRows: return "the plan has no rows after its header";
    case PlanFault::EmptyPosition: return "the position is empty";
    case PlanFault::DuplicatePosition:
        return "the position " + q + " is already on line " + std::to_string(p.otherLine);
    case PlanFault::EmptyAddress: return "the address is empty";
    case PlanFault::AddressNotNumber: return "the address " + q + " is not a number";
    case PlanFault::AddressOutOfRange:
        return "the address " + p.value + " is not in 1.." + std::to_string(Module::kMaxStation);
    case PlanFault::DuplicateAddress:
        return "the address " + p.value + " is already given to \"" + p.otherPosition + "\" on line " +
               std::to_string(p.otherLine);
    case PlanFault::EmptyRate: return "the baud rate is empty";
    case PlanFault::RateNotNumber: return "the baud rate " + q + " is not a number";
    case PlanFault::RateNoPort:
        return "no port runs at " + p.value + " bit/s, although the module has it (use one of " + PlanRatesText() + ")";
    case PlanFault::RateUnknown: return "the module has no rate " + p.value + " bit/s (it has " + PlanRatesText() + ")";
    case PlanFault::BadCheck: return "check is " + q + ", not yes or no";
    }
    // Reached only for a value that is none of the enumerators.
    return std::string();
}

std::string ProblemText(const std::string& path, const PlanProblem& p) {
    return p.line > 0 ? path + " line " + std::to_string(p.line) + ": " + p.text : path + ": " + p.text;
}

std::string PlanRatesText() {
    std::string s;
    // The index is the module's rate code, so the rate that no port runs at is left out by its
    // code.
    for (std::size_t i = 0; i < Module::kDeviceRates.size(); ++i) {
        if (static_cast<int>(i) == Module::kUnusableRateCode) continue;
        s += (s.empty() ? "" : ", ") + std::to_string(Module::kDeviceRates[i]);
    }
    return s;
}

}   // namespace Line
