#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

// A 128-bit identifier. New values are random (version 4); the text form is
// upper-case 8-4-4-4-12 hexadecimal, and parsing accepts either letter case.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The all-zero identifier.
    constexpr Uuid() = default;
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A new random version-4 identifier from the kernel's random source.
    static Uuid random();

    // Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hex digits in either case);
    // anything else, including surrounding blanks or braces, gives nothing.
    static std::optional<Uuid> parse(std::string_view text);

    // Upper-case 8-4-4-4-12 text, 36 characters.
    std::string string() const;

    const Bytes& bytes() const { return bytes_; }

    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

} // namespace corvane::platform

template <> struct std::hash<corvane::platform::Uuid> {
    std::size_t operator()(const corvane::platform::Uuid& uuid) const noexcept;
};
