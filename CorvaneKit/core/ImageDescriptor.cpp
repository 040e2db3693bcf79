/*
 * Converts ImageDescriptor to and from JSON and hashes it. Both directions use the struct's field
 * names as keys. The hash feeds every field that the defaulted equality compares, in declaration
 * order, so equal descriptors hash equally.
 */
#include "CorvaneKit/core/ImageDescriptor.h"

#include "CorvaneKit/platform/foundation/Hashing.h"
#include "CorvaneKit/platform/foundation/JsonCoding.h"

#include <string_view>

namespace corvane {

void to_json(nlohmann::json& json, const ImageDescriptor& descriptor) {
    // Built in a local object and moved in at the end, replacing whatever json held.
    nlohmann::json object = nlohmann::json::object();
    object["pixelSize"] = descriptor.pixelSize;
    object["frameCount"] = descriptor.frameCount;
    object["bitDepth"] = descriptor.bitDepth;
    object["hasAlpha"] = descriptor.hasAlpha;
    object["isHDR"] = descriptor.isHDR;
    // An absent name is left out rather than written as null.
    if (descriptor.colorProfileName) {
        object["colorProfileName"] = *descriptor.colorProfileName;
    }
    object["fileSize"] = descriptor.fileSize;
    object["orientation"] = descriptor.orientation;
    if (descriptor.typeIdentifier) {
        object["typeIdentifier"] = *descriptor.typeIdentifier;
    }
    json = std::move(object);
}

void from_json(const nlohmann::json& json, ImageDescriptor& descriptor) {
    namespace js = platform::json;
    js::requireObject(json, {});
    // Filled in a local and assigned only after every required key has been read, so a throw
    // leaves descriptor untouched.
    ImageDescriptor read;
    read.pixelSize = js::requireValue<PixelSize>(json, "pixelSize");
    read.frameCount = js::requireInt64(json, "frameCount");
    read.bitDepth = js::requireInt64(json, "bitDepth");
    read.hasAlpha = js::requireBool(json, "hasAlpha");
    read.isHDR = js::requireBool(json, "isHDR");
    read.colorProfileName = js::optionalString(json, "colorProfileName");
    read.fileSize = js::requireInt64(json, "fileSize");
    read.orientation = js::requireInt64(json, "orientation");
    read.typeIdentifier = js::optionalString(json, "typeIdentifier");
    descriptor = std::move(read);
}

} // namespace corvane

std::size_t
std::hash<corvane::ImageDescriptor>::operator()(const corvane::ImageDescriptor& d) const noexcept {
    using corvane::platform::hashCombine;
    const std::hash<std::int64_t> integer;
    const auto optionalText = [](const std::optional<std::string>& text) -> std::size_t {
        // An absent name still mixes in a fixed constant, so every descriptor combines the same
        // nine values in the same order.
        return text ? std::hash<std::string_view>{}(*text) : 0x51;
    };
    std::size_t seed = std::hash<corvane::PixelSize>{}(d.pixelSize);
    hashCombine(seed, integer(d.frameCount));
    hashCombine(seed, integer(d.bitDepth));
    hashCombine(seed, std::hash<bool>{}(d.hasAlpha));
    hashCombine(seed, std::hash<bool>{}(d.isHDR));
    hashCombine(seed, optionalText(d.colorProfileName));
    hashCombine(seed, integer(d.fileSize));
    hashCombine(seed, integer(d.orientation));
    hashCombine(seed, optionalText(d.typeIdentifier));
    return seed;
}
