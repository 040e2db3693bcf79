#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace corvane {

// One tag of a video as the metadata editor lists it, or one track (key "codec", value the
// codec name). Equality and hashing compare all three fields exactly.
struct VideoMetadataEntry {
    std::string scope; // "File", a stream label such as "audio 1", or a chapter label
    std::string key;   // as stored in the file, case kept
    std::string value;

    // The identity that lists and the exclusion set use: scope, a line feed, and the key in
    // lower case, so letter-case variants of one key in one scope are one identity. Lower
    // casing is ASCII only, the rule FFmpeg itself uses when it matches tag keys.
    [[nodiscard]] std::string id() const;

    // Whether the key names a figure a muxer or the encoder writes by itself (duration, bit
    // rate, frame and byte counts, encoder, brands, vendor, statistics), which no export is
    // expected to keep. A language suffix such as "-eng" on the key is ignored.
    [[nodiscard]] bool isTechnical() const;

    friend bool operator==(const VideoMetadataEntry&, const VideoMetadataEntry&) = default;
};

} // namespace corvane

template <> struct std::hash<corvane::VideoMetadataEntry> {
    std::size_t operator()(const corvane::VideoMetadataEntry& entry) const noexcept;
};
