#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::platform {

// A rendered picture: 8-bit sRGB red, green, blue and alpha per pixel, rows
// packed top to bottom with no padding (row stride width x 4 bytes). Video
// frames, posters and strip thumbnails travel as this, shared through
// std::shared_ptr<const RGBAImage>.
struct RGBAImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;

    std::size_t bytesPerRow() const { return static_cast<std::size_t>(width) * 4; }
    const std::uint8_t* pixel(std::int32_t x, std::int32_t y) const {
        return pixels.data() + static_cast<std::size_t>(y) * bytesPerRow() +
               static_cast<std::size_t>(x) * 4;
    }

    bool operator==(const RGBAImage&) const = default;
};

} // namespace corvane::platform
