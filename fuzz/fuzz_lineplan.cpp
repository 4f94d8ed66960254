// A production line's plan, arbitrary bytes as a user's file can hold: the
// parser never crashes, and a plan it takes is sound (every row's address
// 1..247 and given once, a rate a port runs at, a position given once),
// while one it refuses has no rows and a bounded list of problems, each on
// a line of the text.
#include "CommandSet.h"
#include "LinePlan.h"

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_lineplan: %s\n", what);
    __builtin_trap();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Line::Plan plan = Line::ParsePlan(text);
    int lines = 1;
    for (const char c : text) lines += c == '\n' || c == '\r';
    if (!plan.ok()) {
        if (!plan.rows.empty()) fail("a refused plan has rows");
        if (plan.problems.size() > Line::kMaxProblems) fail("too many problems");
        for (const Line::PlanProblem& p : plan.problems) {
            if (p.line < 0 || p.line > lines) fail("a problem on a line the text does not have");
            if (p.text.empty() || p.text != Line::PlanFaultText(p)) fail("a problem without its text");
        }
        return 0;
    }
    std::set<int> addresses;
    std::set<std::string> positions;
    for (const Line::PlanRow& r : plan.rows) {
        if (r.address < 1 || r.address > CommandSet::kMaxStation) fail("an address out of range");
        const int code = CommandSet::DeviceRateCode(r.rate);
        if (code < 0 || code == CommandSet::kUnusableRateCode) fail("a rate no port runs at");
        if (r.position.empty()) fail("an empty position");
        if (!addresses.insert(r.address).second) fail("an address twice");
        if (!positions.insert(r.position).second) fail("a position twice");
        if (r.line < 2 || r.line > lines) fail("a row on a line the text does not have");
    }
    return 0;
}
