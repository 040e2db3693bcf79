/*
 * Gives ConversionSettings its stored JSON form, the text encoding of that form, and a hash that
 * agrees with its field-by-field equality. Writing builds one object holding every field. Nested
 * rules and policies are converted through their own to_json, and quality is written only when
 * present. The text functions only route through the shared JSON encoder and decoder.
 */
#include "CorvaneKit/image/ConversionSettings.h"

#include "CorvaneKit/platform/foundation/Hashing.h"
#include "CorvaneKit/platform/foundation/JsonCoding.h"

namespace corvane {

void to_json(nlohmann::json& json, const ConversionSettings& settings) {
    nlohmann::json object = nlohmann::json::object();
    object["outputFormatID"] = settings.outputFormatID;
    // The resize rule is converted through its own to_json, inside platform::json::nested, which
    // is given the key name along with the conversion.
    object["resizeRule"] =
        platform::json::nested("resizeRule", [&] { return nlohmann::json(settings.resizeRule); });
    object["allowUpscaling"] = settings.allowUpscaling;
    // An absent quality adds no key at all rather than a null. A present one must pass the
    // finiteNumber check before it is stored.
    if (settings.quality) {
        object["quality"] = platform::json::finiteNumber(*settings.quality, "quality");
    }
    object["metadataPolicy"] = settings.metadataPolicy;
    object["colorPolicy"] = settings.colorPolicy;
    object["multipleImagePolicy"] = settings.multipleImagePolicy;
    object["outputRule"] = settings.outputRule;
    object["existingFilePolicy"] = settings.existingFilePolicy;
    json = std::move(object);
}

void from_json(const nlohmann::json& json, ConversionSettings& settings) {
    namespace js = platform::json;
    js::requireObject(json, {});
    // Reads into a local value and assigns it only after every required key has been read. A
    // DecodingError thrown part way, for instance by a missing colorPolicy, therefore leaves
    // `settings` as it was.
    ConversionSettings read;
    read.outputFormatID = js::requireString(json, "outputFormatID");
    read.resizeRule = js::requireValue<ResizeRule>(json, "resizeRule");
    read.allowUpscaling = js::requireBool(json, "allowUpscaling");
    read.quality = js::optionalDouble(json, "quality");
    read.metadataPolicy = js::requireValue<MetadataPolicy>(json, "metadataPolicy");
    read.colorPolicy = js::requireValue<ColorPolicy>(json, "colorPolicy");
    read.multipleImagePolicy = js::requireValue<MultipleImagePolicy>(json, "multipleImagePolicy");
    read.outputRule = js::requireValue<OutputRule>(json, "outputRule");
    read.existingFilePolicy = js::requireValue<ExistingFilePolicy>(json, "existingFilePolicy");
    settings = std::move(read);
}

std::string encodeConversionSettings(const ConversionSettings& settings) {
    return platform::json::encode(settings);
}

ConversionSettings decodeConversionSettings(std::string_view document) {
    return platform::json::decode<ConversionSettings>(document);
}

} // namespace corvane

// Mixes in the same nine fields that the defaulted operator== compares, in declaration order. Each
// policy enumeration is hashed through its raw string rather than its underlying integer.
std::size_t std::hash<corvane::ConversionSettings>::operator()(
    const corvane::ConversionSettings& settings) const noexcept {
    using corvane::rawValue;
    using corvane::platform::hashCombine;
    std::hash<std::string_view> text;
    std::size_t seed = text(settings.outputFormatID);
    hashCombine(seed, std::hash<corvane::ResizeRule>{}(settings.resizeRule));
    hashCombine(seed, std::hash<bool>{}(settings.allowUpscaling));
    // An absent quality contributes a fixed constant in place of a hashed double, so every field
    // still takes exactly one combining step.
    hashCombine(seed, settings.quality ? corvane::platform::hashDouble(*settings.quality) : 0x51);
    hashCombine(seed, text(rawValue(settings.metadataPolicy)));
    hashCombine(seed, text(rawValue(settings.colorPolicy)));
    hashCombine(seed, text(rawValue(settings.multipleImagePolicy)));
    hashCombine(seed, std::hash<corvane::OutputRule>{}(settings.outputRule));
    hashCombine(seed, text(rawValue(settings.existingFilePolicy)));
    return seed;
}
