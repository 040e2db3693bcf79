/*
 * Converts FormatCapabilities and ImageFormat to and from JSON objects for nlohmann::json, and
 * gives both types std::hash specializations. Reading checks each required key through the
 * platform json helpers, and the format reader nests the capabilities reader. The hashes fold in
 * every field that the defaulted operator== compares, so equal values give equal hashes.
 */
#include "CorvaneKit/image/ImageFormat.h"

#include "CorvaneKit/platform/foundation/Hashing.h"
#include "CorvaneKit/platform/foundation/JsonCoding.h"

#include <string_view>

namespace corvane {

// A new object is built and then moved into `json`, so earlier contents of `json` are replaced,
// not merged.
void to_json(nlohmann::json& json, const FormatCapabilities& capabilities) {
    nlohmann::json object = nlohmann::json::object();
    object["supportsQuality"] = capabilities.supportsQuality;
    object["supportsAlpha"] = capabilities.supportsAlpha;
    object["supportsMetadata"] = capabilities.supportsMetadata;
    object["isLossless"] = capabilities.isLossless;
    if (capabilities.metadataNote) {
        object["metadataNote"] = *capabilities.metadataNote;
    }
    json = std::move(object);
}

// The fields are read into a local value, which is assigned only after every read has returned, so
// `capabilities` is left untouched if a read throws.
void from_json(const nlohmann::json& json, FormatCapabilities& capabilities) {
    namespace js = platform::json;
    js::requireObject(json, {});
    FormatCapabilities read;
    read.supportsQuality = js::requireBool(json, "supportsQuality");
    read.supportsAlpha = js::requireBool(json, "supportsAlpha");
    read.supportsMetadata = js::requireBool(json, "supportsMetadata");
    read.isLossless = js::requireBool(json, "isLossless");
    read.metadataNote = js::optionalString(json, "metadataNote");
    capabilities = std::move(read);
}

void to_json(nlohmann::json& json, const ImageFormat& format) {
    nlohmann::json object = nlohmann::json::object();
    object["identifier"] = format.identifier;
    object["preferredExtension"] = format.preferredExtension;
    object["displayName"] = format.displayName;
    // Goes through the FormatCapabilities to_json above, which nlohmann finds by argument lookup.
    object["capabilities"] = format.capabilities;
    object["isCommon"] = format.isCommon;
    json = std::move(object);
}

void from_json(const nlohmann::json& json, ImageFormat& format) {
    namespace js = platform::json;
    js::requireObject(json, {});
    ImageFormat read;
    read.identifier = js::requireString(json, "identifier");
    read.preferredExtension = js::requireString(json, "preferredExtension");
    read.displayName = js::requireString(json, "displayName");
    // requireValue reads the nested object through the FormatCapabilities from_json above.
    read.capabilities = js::requireValue<FormatCapabilities>(json, "capabilities");
    read.isCommon = js::requireBool(json, "isCommon");
    format = std::move(read);
}

} // namespace corvane

std::size_t std::hash<corvane::FormatCapabilities>::operator()(
    const corvane::FormatCapabilities& c) const noexcept {
    using corvane::platform::hashCombine;
    std::size_t seed = std::hash<bool>{}(c.supportsQuality);
    hashCombine(seed, std::hash<bool>{}(c.supportsAlpha));
    hashCombine(seed, std::hash<bool>{}(c.supportsMetadata));
    hashCombine(seed, std::hash<bool>{}(c.isLossless));
    // An absent note mixes in a fixed constant instead of a string hash, so this field still takes
    // its step in the sequence.
    hashCombine(seed, c.metadataNote ? std::hash<std::string_view>{}(*c.metadataNote) : 0x51);
    return seed;
}

std::size_t
std::hash<corvane::ImageFormat>::operator()(const corvane::ImageFormat& format) const noexcept {
    using corvane::platform::hashCombine;
    // Each string is hashed as a string_view over its characters; then the capabilities hash and
    // the flag are folded in, in field order.
    const std::hash<std::string_view> text;
    std::size_t seed = text(format.identifier);
    hashCombine(seed, text(format.preferredExtension));
    hashCombine(seed, text(format.displayName));
    hashCombine(seed, std::hash<corvane::FormatCapabilities>{}(format.capabilities));
    hashCombine(seed, std::hash<bool>{}(format.isCommon));
    return seed;
}
