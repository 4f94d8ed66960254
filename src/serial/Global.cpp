#include "Global.h"

#include "PortLayer.h"

#include <cstdlib>
#include <string>

namespace Global {

// Empty until InitCommTables fills them.
std::array<const char*, kSioBaudRateCount> arrBaudText{};
std::array<std::int16_t, kSioBaudRateCount> arrBaudCode{};
std::array<const char*, 5> arrParityText{};
std::array<std::int16_t, 5> arrParityCode{};
std::array<const char*, 4> arrDataBitsText{};
std::array<std::int16_t, 4> arrDataBitsCode{};
std::array<const char*, 2> arrStopBitsText{};
std::array<std::int16_t, 2> arrStopBitsCode{};

bool TablesReady = false;

void InitCommTables() {
    if (TablesReady) return;

    // The rate texts are those of the port layer's own baud codes, code for code.
    static const std::array<std::string, kSioBaudRateCount> rateTexts = [] {
        std::array<std::string, kSioBaudRateCount> t;
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::to_string(kSioBaudRates[i]);
        return t;
    }();
    for (std::size_t i = 0; i < arrBaudCode.size(); ++i) {
        arrBaudText[i] = rateTexts[i].c_str();
        arrBaudCode[i] = static_cast<std::int16_t>(i);
    }

    // Codes are bit values ORed into the mode word: parity | data bits | stop bits.
    arrParityText = {"None", "Even", "Odd", "Mark", "Space"};
    arrParityCode = {0, 24, 8, 40, 56};
    arrDataBitsText = {"5", "6", "7", "8"};
    arrDataBitsCode = {0, 1, 2, 3};
    arrStopBitsText = {"1", "2"};
    arrStopBitsCode = {0, 4};

    TablesReady = true;
}

namespace {
std::int32_t rateOfText(const char* text) {
    return text ? static_cast<std::int32_t>(std::strtol(text, nullptr, 10)) : 0;
}
}   // namespace

std::int32_t GetBaudCode(std::int32_t Baudrate) {
    // A lookup before any port object exists must not search empty tables.
    InitCommTables();
    for (std::size_t i = 0; i < arrBaudText.size(); ++i) {
        if (rateOfText(arrBaudText[i]) == Baudrate) return arrBaudCode[i];
    }
    return -1;
}

std::int32_t GetBaudRateOfCode(std::int32_t code) {
    InitCommTables();
    for (std::size_t i = 0; i < arrBaudCode.size(); ++i) {
        if (arrBaudCode[i] == code) return rateOfText(arrBaudText[i]);
    }
    return 0;
}

}   // namespace Global
