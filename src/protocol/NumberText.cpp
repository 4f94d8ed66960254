/*
 * Turns text into a whole number: it picks base 16 or 10 from the prefix, accumulates the digits
 * in an unsigned value guarded against overflow at each step, and compares the result with the
 * caller's bounds last.
 */
#include "NumberText.h"

#include <limits>

namespace NumberText {

namespace {

int digitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < base ? v : -1;
}

}   // namespace

bool Parse(const std::string& text, long long lo, long long hi, long long& out) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const int base = hex ? 16 : 10;
    const std::size_t first = hex ? 2 : 0;
    if (text.size() <= first) return false;
    constexpr unsigned long long kMax = std::numeric_limits<long long>::max();
    unsigned long long v = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        const int d = digitValue(text[i], base);
        if (d < 0) return false;
        // Rearranged as a division so that the test cannot overflow itself: in decimal, after
        // 922337203685477580 a digit 7 still passes and an 8 is refused.
        if (v > (kMax - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) return false;   // too large
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    const long long n = static_cast<long long>(v);
    if (n < lo || n > hi) return false;
    out = n;
    return true;
}

}   // namespace NumberText
