#include "LinePlan.h"

#include "CommandSet.h"
#include "Module.h"
#include "NumberText.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

namespace Line {

namespace {

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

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
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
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
// false, with why, for a quote that does not close or text after a closing quote.
bool splitFields(const std::string& line, std::vector<std::string>& fields, std::string& why) {
    fields.clear();
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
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
                why = "a quoted field does not end (a line break inside quotes is not taken)";
                return false;
            }
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i < line.size() && line[i] != ',') {
                why = "text after a closing quote";
                return false;
            }
            fields.push_back(field);
        } else {
            const std::size_t comma = line.find(',', i);
            fields.push_back(trim(line.substr(i, comma == std::string::npos ? std::string::npos : comma - i)));
            i = comma == std::string::npos ? line.size() : comma;
        }
        if (i >= line.size()) return true;
        ++i;   // the comma
    }
}

// The lines of text, each with its number; line ends CRLF, LF or CR.
std::vector<std::pair<int, std::string>> splitLines(const std::string& text) {
    std::vector<std::pair<int, std::string>> lines;
    int number = 1;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(number++, cur);
            cur.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines.emplace_back(number, cur);
    return lines;
}

bool allEmpty(const std::vector<std::string>& fields) {
    return std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); });
}

bool usableRate(long long rate) {
    const int code = CommandSet::DeviceRateCode(static_cast<long>(rate));
    return code >= 0 && code != Module::kUnusableRateCode;
}

class Parser {
public:
    explicit Parser(Plan& plan) : m_plan(plan) {}

    void problem(int line, const std::string& text) {
        if (m_plan.problems.size() < kMaxProblems) m_plan.problems.push_back({line, text});
    }

    void run(std::string text) {
        if (text.size() >= 2 &&
            ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
            problem(0, "the plan is UTF-16 text: save it as CSV UTF-8");
            return;
        }
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        if (text.find('\0') != std::string::npos) {
            problem(0, "the plan holds a zero byte: it is no CSV text");
            return;
        }
        const auto lines = splitLines(text);
        bool header = false;
        for (const auto& [number, line] : lines) {
            if (trim(line).empty()) continue;
            if (!validUtf8(line)) {
                problem(number, "the line is not UTF-8 text: save the plan as CSV UTF-8");
                continue;
            }
            std::vector<std::string> fields;
            std::string why;
            if (!splitFields(line, fields, why)) {
                problem(number, why);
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
        if (!header && m_plan.problems.empty())
            problem(0, "the plan is empty: it needs the header row position,address,baud");
        else if (header && m_plan.rows.empty() && m_plan.problems.empty())
            problem(0, "the plan has no rows after its header");
        if (!m_plan.problems.empty()) m_plan.rows.clear();
    }

private:
    bool takeHeader(int number, const std::string& line, const std::vector<std::string>& fields) {
        if (fields.size() == 1 && line.find(';') != std::string::npos) {
            problem(number, "the columns are separated by ';': save the plan as CSV with commas");
            return false;
        }
        std::map<std::string, int> at;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::string name = lower(fields[i]);
            if (name != "position" && name != "address" && name != "baud" && name != "check") {
                problem(number, "the header names an unknown column \"" + fields[i] +
                                    "\" (the columns: position,address,baud and optionally check)");
                return false;
            }
            if (!at.emplace(name, static_cast<int>(i)).second) {
                problem(number, "the header names the column " + name + " twice");
                return false;
            }
        }
        for (const char* need : {"position", "address", "baud"}) {
            if (!at.count(need)) {
                problem(number, std::string("the header has no column ") + need +
                                    " (the header row: position,address,baud and optionally check)");
                return false;
            }
        }
        m_position = at["position"];
        m_address = at["address"];
        m_baud = at["baud"];
        m_plan.hasCheckColumn = at.count("check") != 0;
        m_check = m_plan.hasCheckColumn ? at["check"] : -1;
        m_columns = fields.size();
        return true;
    }

    void takeRow(int number, const std::vector<std::string>& fields) {
        if (fields.size() != m_columns) {
            problem(number, std::to_string(fields.size()) + (fields.size() == 1 ? " column" : " columns") +
                                " where the header has " + std::to_string(m_columns));
            return;
        }
        PlanRow row;
        row.line = number;
        row.position = fields[static_cast<std::size_t>(m_position)];
        bool ok = true;
        if (row.position.empty()) {
            problem(number, "the position is empty");
            ok = false;
        } else if (const auto it = m_positions.find(row.position); it != m_positions.end()) {
            problem(number, "the position \"" + row.position + "\" is already on line " + std::to_string(it->second));
            ok = false;
        }
        const std::string& a = fields[static_cast<std::size_t>(m_address)];
        long long address = 0;
        if (!NumberText::Parse(a, 0, 1LL << 40, address)) {
            problem(number,
                    a.empty() ? std::string("the address is empty") : "the address \"" + a + "\" is not a number");
            ok = false;
        } else if (address < 1 || address > Module::kMaxStation) {
            problem(number, "the address " + a + " is not in 1.." + std::to_string(Module::kMaxStation));
            ok = false;
        } else if (const auto it = m_addresses.find(static_cast<int>(address)); it != m_addresses.end()) {
            problem(number, "the address " + std::to_string(address) + " is already given to \"" + it->second.second +
                                "\" on line " + std::to_string(it->second.first));
            ok = false;
        }
        const std::string& b = fields[static_cast<std::size_t>(m_baud)];
        long long rate = 0;
        if (!NumberText::Parse(b, 0, 1LL << 40, rate)) {
            problem(number,
                    b.empty() ? std::string("the baud rate is empty") : "the baud rate \"" + b + "\" is not a number");
            ok = false;
        } else if (rate == Module::kDeviceRates[Module::kUnusableRateCode]) {
            problem(number,
                    "no port runs at " + b + " bit/s, although the module has it (use one of " + PlanRatesText() + ")");
            ok = false;
        } else if (!usableRate(rate)) {
            problem(number, "the module has no rate " + b + " bit/s (it has " + PlanRatesText() + ")");
            ok = false;
        }
        if (m_check >= 0) {
            const std::string c = lower(fields[static_cast<std::size_t>(m_check)]);
            if (c == "yes") row.check = true;
            else if (c != "no" && !c.empty()) {
                problem(number, "check is \"" + fields[static_cast<std::size_t>(m_check)] + "\", not yes or no");
                ok = false;
            }
        }
        if (!row.position.empty()) m_positions.emplace(row.position, number);
        if (!ok) return;
        row.address = static_cast<int>(address);
        row.rate = static_cast<int>(rate);
        m_addresses.emplace(row.address, std::make_pair(number, row.position));
        m_plan.rows.push_back(row);
    }

    Plan& m_plan;
    int m_position = -1, m_address = -1, m_baud = -1, m_check = -1;
    std::size_t m_columns = 0;
    std::map<std::string, int> m_positions;
    std::map<int, std::pair<int, std::string>> m_addresses;
};

}   // namespace

Plan ParsePlan(const std::string& text) {
    Plan plan;
    Parser(plan).run(text);
    return plan;
}

Plan LoadPlan(const std::string& path) {
    Plan plan;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        plan.problems.push_back({0, "cannot be read"});
        return plan;
    }
    std::string text(kMaxPlanBytes + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        plan.problems.push_back({0, "cannot be read"});
        return plan;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxPlanBytes) {
        plan.problems.push_back({0, "is larger than 1 MiB: it is no plan"});
        return plan;
    }
    return ParsePlan(text);
}

std::string ProblemText(const std::string& path, const PlanProblem& p) {
    return p.line > 0 ? path + " line " + std::to_string(p.line) + ": " + p.text : path + ": " + p.text;
}

std::string PlanRatesText() {
    std::string s;
    for (std::size_t i = 0; i < Module::kDeviceRates.size(); ++i) {
        if (static_cast<int>(i) == Module::kUnusableRateCode) continue;
        s += (s.empty() ? "" : ", ") + std::to_string(Module::kDeviceRates[i]);
    }
    return s;
}

}   // namespace Line
