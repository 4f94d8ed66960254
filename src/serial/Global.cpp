#include "Global.h"

#include <cstdlib>

namespace Global {

// Empty until InitCommTables fills them.
std::array<const char*, 20> arrBaudText{};
std::array<std::int16_t, 20> arrBaudCode{};
std::array<const char*, 5> arrParityText{};
std::array<std::int16_t, 5> arrParityCode{};
std::array<const char*, 4> arrDataBitsText{};
std::array<std::int16_t, 4> arrDataBitsCode{};
std::array<const char*, 2> arrStopBitsText{};
std::array<std::int16_t, 2> arrStopBitsCode{};

bool TablesReady = false;

void InitCommTables() {
    if (TablesReady) return;

    arrBaudText = {"50",   "75",   "110",  "134",   "150",   "300",    "600",
                   "1200", "1800", "2400", "4800",  "7200",  "9600",   "19200",
                   "38400", "57600", "115200", "230400", "460800", "921600"};
    for (std::size_t i = 0; i < arrBaudCode.size(); ++i)
        arrBaudCode[i] = static_cast<std::int16_t>(i);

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
} // namespace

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

} // namespace Global
