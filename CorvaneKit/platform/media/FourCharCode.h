#pragma once

#include <cstdint>

namespace corvane::platform {

// A four-character code with its first character in the most significant
// byte: fourCharCode("avc1") == 0x61766331.
using FourCharCode = std::uint32_t;

constexpr FourCharCode fourCharCode(const char (&text)[5]) {
    return (FourCharCode{static_cast<unsigned char>(text[0])} << 24) |
           (FourCharCode{static_cast<unsigned char>(text[1])} << 16) |
           (FourCharCode{static_cast<unsigned char>(text[2])} << 8) |
           FourCharCode{static_cast<unsigned char>(text[3])};
}

} // namespace corvane::platform
