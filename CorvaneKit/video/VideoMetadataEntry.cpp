#include "CorvaneKit/video/VideoMetadataEntry.h"

#include "CorvaneKit/platform/foundation/Hashing.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace corvane {
namespace {

constexpr std::array<std::string_view, 9> technicalKeys{
    "duration",    "number_of_frames", "number_of_bytes",   "bps",      "encoder",
    "major_brand", "minor_version",    "compatible_brands", "vendor_id"};

std::string asciiLowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return text;
}

} // namespace

std::string VideoMetadataEntry::id() const {
    return scope + "\n" + asciiLowercased(key);
}

bool VideoMetadataEntry::isTechnical() const {
    const std::string lowered = asciiLowercased(key);
    if (lowered.starts_with("_statistics_")) {
        return true;
    }
    // Matroska tags carry their language after a hyphen ("BPS-eng"); the figure is the same.
    const std::string_view base = std::string_view(lowered).substr(0, lowered.find('-'));
    return std::find(technicalKeys.begin(), technicalKeys.end(), base) != technicalKeys.end();
}

} // namespace corvane

std::size_t std::hash<corvane::VideoMetadataEntry>::operator()(
    const corvane::VideoMetadataEntry& entry) const noexcept {
    using corvane::platform::hashCombine;
    std::size_t seed = std::hash<std::string>{}(entry.scope);
    hashCombine(seed, std::hash<std::string>{}(entry.key));
    hashCombine(seed, std::hash<std::string>{}(entry.value));
    return seed;
}
