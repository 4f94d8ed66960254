#include "Global.h"

#include "PortLayer.h"

#include <cstdlib>

namespace Global {

namespace {

// The decimal value of a text of digits, at compile time.
constexpr long decimalOf(const char* text) {
    long v = 0;
    for (; *text; ++text) v = v * 10 + (*text - '0');
    return v;
}

// Text i of the baud table is the port layer's rate of code i, code i is i.
constexpr bool baudTableMatchesLayer() {
    for (int i = 0; i < kSioBaudRateCount; ++i) {
        if (decimalOf(arrBaudText[static_cast<std::size_t>(i)]) != kSioBaudRates[i]) return false;
        if (arrBaudCode[static_cast<std::size_t>(i)] != i) return false;
    }
    return true;
}
static_assert(baudTableMatchesLayer(), "the baud table must list the port layer's rates, code for code");

std::int32_t rateOfText(const char* text) {
    return text ? static_cast<std::int32_t>(std::strtol(text, nullptr, 10)) : 0;
}

}   // namespace

std::atomic<bool> TablesReady{false};

void InitCommTables() { TablesReady.store(true); }

std::int32_t GetBaudCode(std::int32_t Baudrate) {
    for (std::size_t i = 0; i < arrBaudText.size(); ++i) {
        if (rateOfText(arrBaudText[i]) == Baudrate) return arrBaudCode[i];
    }
    return -1;
}

std::int32_t GetBaudRateOfCode(std::int32_t code) {
    for (std::size_t i = 0; i < arrBaudCode.size(); ++i) {
        if (arrBaudCode[i] == code) return rateOfText(arrBaudText[i]);
    }
    return 0;
}

}   // namespace Global
