/*
 * Builds eight-byte RTU requests: the two public functions differ only in the function code they
 * hand to request.
 */
#include "Module.h"

#include "FrameCodec.h"

namespace Module {

namespace {

ByteArray request(std::uint8_t station, std::uint8_t function, std::uint16_t reg, std::uint16_t arg) {
    ByteArray frame{station,
                    function,
                    static_cast<std::uint8_t>(reg >> 8),
                    static_cast<std::uint8_t>(reg & 0xFF),
                    static_cast<std::uint8_t>(arg >> 8),
                    static_cast<std::uint8_t>(arg & 0xFF)};
    // Comes after all six bytes are in place, because the CRC covers everything then in the frame.
    FrameCodec::AppendCRC(frame);
    return frame;
}

}   // namespace

ByteArray ReadRequest(std::uint16_t reg, std::uint16_t count, std::uint8_t station) {
    return request(station, kFunctionRead, reg, count);
}

ByteArray WriteRequest(std::uint16_t reg, std::uint16_t value, std::uint8_t station) {
    return request(station, kFunctionWrite, reg, value);
}

}   // namespace Module
