#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>

namespace corvane {

// A size in pixels. The constructor raises values below 1 to 1; assigning a
// field or reading the JSON form stores the value as it is (a stored size of
// 0 x 10 stays so, and the geometry copes with it).
struct PixelSize {
    std::int64_t width = 1;
    std::int64_t height = 1;

    PixelSize() = default;
    PixelSize(std::int64_t w, std::int64_t h);

    // width x height, wrapping like unsigned arithmetic instead of overflowing
    // for sizes no decoder produces.
    std::int64_t pixelCount() const noexcept;
    std::int64_t longestSide() const noexcept { return width > height ? width : height; }

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// {"width": 1920, "height": 1080}; both keys required, integers within 64 bits.
void to_json(nlohmann::json& json, const PixelSize& size);
void from_json(const nlohmann::json& json, PixelSize& size);

} // namespace corvane

template <> struct std::hash<corvane::PixelSize> {
    std::size_t operator()(const corvane::PixelSize& size) const noexcept;
};
