#include "CorvaneKit/video/VideoMetadataEntry.h"

#include "CorvaneKit/ffshim/ffshim_tags.h"
#include "CorvaneKit/platform/foundation/Hashing.h"
#include "CorvaneKit/platform/foundation/Text.h"

namespace corvane {

std::string VideoMetadataEntry::id() const {
    return scope + "\n" + platform::asciiLowercased(key);
}

// The bridge strips and skips these same keys, so what the editor calls technical is exactly
// what a trim or a merge drops or rewrites.
bool VideoMetadataEntry::isTechnical() const {
    return ffshim_is_statistics_tag(key.c_str()) || ffshim_is_brand_tag(key.c_str());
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
