#pragma once
// A production line's plan: which station address and rate each module of a
// panel gets. Plain C++, no Qt.
//
// The plan is CSV text, as a spreadsheet saves it:
//   position,address,baud[,check]
//   Cabinet 1 slot 1,1,9600,yes
// - The header names the columns, in any order, each once; letter case and
//   spaces around the names do not matter. check is optional.
// - position: free text (a field in double quotes may hold commas and "" for
//   a quote), not empty, each position once: it names the row in the
//   progress file and on the certificate.
// - address: the station address 1..247, each address once.
// - baud: one of the module's rates that a port can run at (43000 cannot).
// - check: yes or no (letter case does not matter; empty is no): whether the
//   loop-back check runs. Without the column no row is checked.
// - A UTF-8 byte order mark (as Excel's "CSV UTF-8" writes) is dropped;
//   lines may end in CRLF, LF or CR; blank lines and lines of empty fields
//   only (",,,") are skipped. The text must be UTF-8.
#include <string>
#include <vector>

namespace Line {

struct PlanRow {
    int line = 0;   // its line in the file, counted from 1 (the header is line 1 or later)
    std::string position;
    int address = 0;
    int rate = 0;
    bool check = false;
};

// What is wrong with a plan, for a message of the program's own language.
enum class PlanFault {
    Unreadable,          // the file cannot be read
    TooLarge,            // larger than kMaxPlanBytes
    NotAFile,            // a directory, a FIFO or a device
    Utf16,               // UTF-16 text
    ZeroByte,            // a zero byte: no text
    NotUtf8,             // a line that is not UTF-8
    OpenQuote,           // a quoted field that does not end on its line
    TextAfterQuote,      // text after a closing quote
    Semicolons,          // the header's columns separated by ';'
    UnknownColumn,       // value: the header's name
    ColumnTwice,         // value: the column named twice
    MissingColumn,       // value: the column missing
    ColumnCount,         // count: the row's columns, want: the header's
    Empty,               // no header
    NoRows,              // a header and no row
    EmptyPosition,       //
    DuplicatePosition,   // value: the position; otherLine: where it is already
    EmptyAddress,        //
    AddressNotNumber,    // value: the text
    AddressOutOfRange,   // value: the number as written
    DuplicateAddress,    // value: the address; otherLine, otherPosition: the row that has it
    EmptyRate,           //
    RateNotNumber,       // value: the text
    RateNoPort,          // value: 43000, which no port runs at
    RateUnknown,         // value: a rate the module lacks
    BadCheck,            // value: neither yes nor no
};

struct PlanProblem {
    int line = 0;   // 0: the file as a whole
    PlanFault fault = PlanFault::Unreadable;
    std::string value;
    int otherLine = 0;
    std::string otherPosition;
    int count = 0, want = 0;
    std::string text;   // in English: PlanFaultText()
};

// The English text of a problem, without its line: "the address 0 is not in 1..247".
std::string PlanFaultText(const PlanProblem& p);

struct Plan {
    std::vector<PlanRow> rows;
    bool hasCheckColumn = false;
    // Why the plan cannot be used, one entry a fault (at most kMaxProblems);
    // rows is then empty. Nothing is to be sent to a module for such a plan.
    std::vector<PlanProblem> problems;
    bool ok() const { return problems.empty(); }
};

inline constexpr std::size_t kMaxProblems = 20;
// A larger file is no plan (247 rows of long positions fit many times).
inline constexpr std::size_t kMaxPlanBytes = 1 << 20;

Plan ParsePlan(const std::string& text);
// Reads and parses the file at path; a file that cannot be read is one problem.
Plan LoadPlan(const std::string& path);

// One problem as a line of text: "plan.csv line 4: the address 0 is not in 1..247"
// ("plan.csv: ..." for the file as a whole).
std::string ProblemText(const std::string& path, const PlanProblem& p);

// The rates a plan may name, as text: "300, 600, ... 115200".
std::string PlanRatesText();

}   // namespace Line
