#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvane::platform {

// What the image source needs to know about an embedded ICC profile.
struct ICCProfileFacts {
    std::optional<std::string> description; // the profile's 'desc' text, UTF-8
    bool isCMYK = false;

    // Absent when the bytes are not a profile lcms2 can parse.
    static std::optional<ICCProfileFacts> read(std::span<const std::byte> profile);
};

} // namespace corvane::platform
