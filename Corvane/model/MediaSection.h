#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace corvane {

// The library section on screen.
enum class MediaSection { images, videos };

// In the order the section picker shows them.
inline constexpr std::array<MediaSection, 2> allMediaSections{MediaSection::images,
                                                              MediaSection::videos};

// "images" or "videos".
constexpr std::string_view rawValue(MediaSection section) noexcept {
    return section == MediaSection::images ? "images" : "videos";
}

// Exactly "images" or "videos" (case matters); nothing for any other text.
constexpr std::optional<MediaSection> mediaSectionFromRawValue(std::string_view raw) noexcept {
    if (raw == "images") {
        return MediaSection::images;
    }
    if (raw == "videos") {
        return MediaSection::videos;
    }
    return std::nullopt;
}

} // namespace corvane
