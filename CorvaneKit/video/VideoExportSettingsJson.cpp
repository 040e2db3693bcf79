/*
 * Converts VideoExportSettings and its three enums to and from JSON, and wraps the stored settings
 * document. Each enum is written as its stored text and read back through enumFromText, which
 * turns text it does not recognise into a dataCorrupted DecodingError that names the key. Settings
 * are decoded in two steps. First the two required keys are read, then the optional keys with
 * their defaults, and the result is built with the normalising constructor. Encoding normalises
 * first and then hands the value to coding::encode.
 */
#include "CorvaneKit/platform/foundation/JsonCoding.h"
#include "CorvaneKit/video/VideoExportSettings.h"

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

using platform::DecodingError;
namespace coding = platform::json;

template <typename Enum>
Enum enumFromText(const nlohmann::json& value, std::string_view key, std::string_view typeName,
                  std::optional<Enum> (*fromText)(std::string_view)) {
    // coding::asString supplies the text; a non-string value fails there, and its error passes
    // through unchanged.
    const std::string text = coding::asString(value, key);
    if (const auto parsed = fromText(text)) {
        return *parsed;
    }
    // A string that matches no stored text exactly, including one that differs only in case, ends
    // up here.
    throw DecodingError(DecodingError::Kind::dataCorrupted, std::string(key),
                        "Cannot initialize " + std::string(typeName) +
                            " from invalid String value " + text);
}

VideoExportMode requireMode(const nlohmann::json& object) {
    return enumFromText(coding::requireMember(object, "mode"), "mode", "VideoExportMode",
                        videoExportModeFromStoredText);
}

VideoExportResolution requireResolution(const nlohmann::json& object) {
    return enumFromText(coding::requireMember(object, "resolution"), "resolution",
                        "VideoExportResolution", videoExportResolutionFromStoredText);
}

std::optional<VideoOutputContainer> optionalContainer(const nlohmann::json& object) {
    // A missing or null "outputContainer" reads as automatic rather than as an error.
    const auto* member = coding::optionalMember(object, "outputContainer");
    if (member == nullptr) {
        return std::nullopt;
    }
    return enumFromText(*member, "outputContainer", "VideoOutputContainer",
                        videoOutputContainerFromStoredText);
}

// A missing or null key reads as the empty set; an array must hold strings only.
std::set<std::string> optionalStringSet(const nlohmann::json& object, std::string_view key) {
    const auto* member = coding::optionalMember(object, key);
    if (member == nullptr) {
        return {};
    }
    if (!member->is_array()) {
        throw DecodingError(DecodingError::Kind::typeMismatch, std::string(key),
                            "Expected an array for key \"" + std::string(key) + "\" but found " +
                                member->type_name() + ".");
    }
    std::set<std::string> result;
    std::size_t index = 0;
    for (const auto& element : *member) {
        // Gives each element its own key, for example "excludedTracks.Index 2" for the third
        // element, so a non-string entry is named precisely. Duplicate strings collapse into one
        // entry of the set.
        const std::string elementKey = std::string(key) + ".Index " + std::to_string(index++);
        result.insert(coding::asString(element, elementKey));
    }
    return result;
}

nlohmann::json stringArray(const std::set<std::string>& values) {
    // Starting from an explicit array means an empty set is written as [] and not as null.
    nlohmann::json array = nlohmann::json::array();
    for (const auto& value : values) {
        array.push_back(value);
    }
    return array;
}

} // namespace

void to_json(nlohmann::json& json, VideoExportMode mode) {
    json = storedText(mode);
}

void from_json(const nlohmann::json& json, VideoExportMode& mode) {
    // The empty key means an error from a bare enum value names no key.
    mode = enumFromText(json, {}, "VideoExportMode", videoExportModeFromStoredText);
}

void to_json(nlohmann::json& json, VideoExportResolution resolution) {
    json = storedText(resolution);
}

void from_json(const nlohmann::json& json, VideoExportResolution& resolution) {
    resolution =
        enumFromText(json, {}, "VideoExportResolution", videoExportResolutionFromStoredText);
}

void to_json(nlohmann::json& json, VideoOutputContainer container) {
    json = storedText(container);
}

void from_json(const nlohmann::json& json, VideoOutputContainer& container) {
    container = enumFromText(json, {}, "VideoOutputContainer", videoOutputContainerFromStoredText);
}

void to_json(nlohmann::json& json, const VideoExportSettings& settings) {
    // Anything already held in json is replaced. nlohmann::json keeps object keys sorted by
    // default, so the order of the assignments below does not change the output text.
    json = nlohmann::json::object();
    json["mode"] = settings.mode;
    json["resolution"] = settings.resolution;
    if (settings.videoBitrate) {
        json["videoBitrate"] = *settings.videoBitrate;
    }
    if (settings.outputContainer) {
        json["outputContainer"] = *settings.outputContainer;
    }
    json["preserveSubtitles"] = settings.preserveSubtitles;
    json["excludedMetadata"] = stringArray(settings.excludedMetadata);
    json["excludedTracks"] = stringArray(settings.excludedTracks);
}

// Only "mode" and "resolution" are required: the other five keys read as their defaults when
// missing or null, so documents from older or newer writers are repaired, not refused.
void from_json(const nlohmann::json& json, VideoExportSettings& settings) {
    // A document that is not an object fails here, before any key is read.
    const auto& object = coding::requireObject(json, {});
    // Read one key after the other so that the first bad key in table order is the one named.
    const auto mode = requireMode(object);
    const auto resolution = requireResolution(object);
    const auto bitrate = coding::optionalInt64(object, "videoBitrate");
    const auto container = optionalContainer(object);
    // A missing value falls back to true, the same as a default-constructed value.
    const bool preserveSubtitles = coding::optionalBool(object, "preserveSubtitles").value_or(true);
    auto excludedMetadata = optionalStringSet(object, "excludedMetadata");
    auto excludedTracks = optionalStringSet(object, "excludedTracks");
    // The constructor normalises the result. For example, a copy document carrying videoBitrate
    // 5000000 decodes with no bitrate.
    settings =
        VideoExportSettings(mode, resolution, bitrate, container, std::move(excludedMetadata),
                            std::move(excludedTracks), preserveSubtitles);
}

std::string encodeVideoExportSettings(const VideoExportSettings& settings) {
    // Normalising first means a value whose fields were assigned directly is stored in valid form.
    // For example, a re-encode bitrate of 50 is written as 100000.
    return coding::encode(settings.normalized());
}

VideoExportSettings decodeVideoExportSettings(std::string_view text) {
    // Parsing and from_json both run inside coding::decode, so malformed text and bad keys fail
    // the same way.
    return coding::decode<VideoExportSettings>(text);
}

} // namespace corvane
