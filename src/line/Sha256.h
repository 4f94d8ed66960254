#pragma once
// SHA-256 (FIPS 180-4), for the certificate's hash of the frames. Plain C++.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Line {

class Sha256 {
public:
    Sha256();
    void add(const std::uint8_t* data, std::size_t n);
    // The digest of everything added; the object is used up.
    std::array<std::uint8_t, 32> finish();
    // The digest as 64 lower-case hex digits.
    std::string finishHex();

private:
    void block(const std::uint8_t* p);

    std::array<std::uint32_t, 8> m_h;
    std::array<std::uint8_t, 64> m_buf{};
    std::size_t m_used = 0;
    std::uint64_t m_bytes = 0;
};

// The hex digest of text.
std::string Sha256Hex(const std::string& text);

}   // namespace Line
