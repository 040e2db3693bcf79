#include "CorvaneKit/ffshim/ffshim_tags.h"

#include "CorvaneKit/platform/foundation/Text.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 4> statisticsKeys{"duration", "number_of_frames",
                                                         "number_of_bytes", "bps"};
constexpr std::array<std::string_view, 5> brandKeys{"encoder", "major_brand", "minor_version",
                                                    "compatible_brands", "vendor_id"};

// The key in lower case without a language suffix.
std::string baseKey(const char* key) {
    const std::string lowered = corvane::platform::asciiLowercased(key);
    return lowered.substr(0, lowered.find('-'));
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

} // namespace

bool ffshim_is_statistics_tag(const char* key) noexcept {
    if (key == nullptr) {
        return false;
    }
    try {
        const std::string base = baseKey(key);
        return base.starts_with("_statistics_") || contains(statisticsKeys, base);
    } catch (...) {
        return false;
    }
}

bool ffshim_is_brand_tag(const char* key) noexcept {
    if (key == nullptr) {
        return false;
    }
    try {
        return contains(brandKeys, baseKey(key));
    } catch (...) {
        return false;
    }
}
