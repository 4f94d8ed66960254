#pragma once
// Whole numbers as they are typed on a command line: decimal digits, or
// hexadecimal digits after 0x or 0X. Leading zeros keep a number decimal
// ("010" is ten). No sign, no spaces, nothing after the digits.
#include <string>

namespace NumberText {

// The number `text` spells, when it lies within lo..hi (lo >= 0); false, out
// untouched, for anything else, however long.
bool Parse(const std::string& text, long long lo, long long hi, long long& out);

template <typename T> bool Parse(const std::string& text, long long lo, long long hi, T& out) {
    long long v = 0;
    if (!Parse(text, lo, hi, v)) return false;
    out = static_cast<T>(v);
    return true;
}

// The words help texts use for the forms above.
inline constexpr const char* kForms = "decimal, or hexadecimal after 0x";

}   // namespace NumberText
