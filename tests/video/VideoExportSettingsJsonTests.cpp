/*
 * Tests that video export settings are written to JSON text and read back from it. The decoder is
 * expected to repair invalid stored combinations, treat missing or null optional keys as defaults,
 * skip unknown keys, and refuse malformed input with a DecodingError that names the offending key.
 * Most cases build the input as an nlohmann json value and pass it through `decoded`, so every
 * case goes through the same text decoder. A seeded mutator then edits valid documents at random.
 * Each mutated document must either decode to normalised settings that survive a round trip, or be
 * refused with that error.
 */
#include "CorvaneKit/platform/foundation/JsonCoding.h"
#include "CorvaneKit/video/VideoExportSettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

namespace corvane {
namespace {

using nlohmann::json;
using platform::DecodingError;

// Dumps the json value to text before decoding, so tests can write documents as json literals yet
// still exercise the text parser.
VideoExportSettings decoded(const json& document) {
    return decodeVideoExportSettings(document.dump());
}

// The default settings write the mode, the resolution, preserveSubtitles and both arrays.
// videoBitrate and outputContainer are left out entirely rather than written as null.
TEST(VideoExportSettingsJson, DefaultsWriteEveryAlwaysKeyAndNoOptionalOne) {
    const json written = json::parse(encodeVideoExportSettings(VideoExportSettings()));
    EXPECT_EQ(written, json::parse(R"({"mode":"passthrough","resolution":"original",
        "preserveSubtitles":true,"excludedMetadata":[],"excludedTracks":[]})"));
}

// hevc does not allow hd720, so reading falls back to original. The bitrate 50000 is below the
// floor and rises to 100000. An "original" container is not kept for a re-encode, so it becomes
// automatic (nullopt). Writing the result back shows the repaired values, not the stored ones.
TEST(VideoExportSettingsJson, StoredInvalidCombinationIsRepairedOnReading) {
    const auto settings = decodeVideoExportSettings(
        R"({"mode":"hevc","resolution":"hd720","videoBitrate":50000,"outputContainer":"original"})");
    EXPECT_EQ(settings,
              VideoExportSettings(VideoExportMode::hevc, VideoExportResolution::original, 100'000));
    EXPECT_EQ(settings.outputContainer, std::nullopt);
    EXPECT_TRUE(settings.preserveSubtitles);
    // With the container automatic, a re-encode writes mp4 even though the source is .mov.
    EXPECT_EQ(settings.outputExtension("/v/Clip.mov"), "mp4");
    EXPECT_EQ(json::parse(encodeVideoExportSettings(settings)),
              json::parse(R"({"mode":"hevc","resolution":"original","videoBitrate":100000,
                  "preserveSubtitles":true,"excludedMetadata":[],"excludedTracks":[]})"));
}

// Each optional key set to null must read exactly as if it were absent. Only an explicit false
// changes preserveSubtitles from its default of true.
TEST(VideoExportSettingsJson, OptionalKeysReadAsDefaultsWhenMissingOrNull) {
    const json base = {{"mode", "h264"}, {"resolution", "hd1080"}};
    const VideoExportSettings expected(VideoExportMode::h264, VideoExportResolution::hd1080);
    EXPECT_EQ(decoded(base), expected);
    for (const char* key : {"videoBitrate", "outputContainer", "preserveSubtitles",
                            "excludedMetadata", "excludedTracks"}) {
        SCOPED_TRACE(key);
        json document = base;
        document[key] = nullptr;
        EXPECT_EQ(decoded(document), expected);
    }
    json withFalse = base;
    withFalse["preserveSubtitles"] = false;
    EXPECT_FALSE(decoded(withFalse).preserveSubtitles);
}

// Extra keys change nothing, including one ("mode2") that merely begins with a known key's name,
// and one holding an object with a null inside.
TEST(VideoExportSettingsJson, UnknownKeysAreIgnored) {
    const json document = {{"mode", "h264"},
                           {"resolution", "hd720"},
                           {"videoBitrate", 8000000},
                           {"outputContainer", "mkv"},
                           {"excludedTracks", {"audio 2"}},
                           {"mode2", "bogus"},
                           {"future", {{"x", nullptr}}}};
    json withoutExtras = document;
    withoutExtras.erase("mode2");
    withoutExtras.erase("future");
    EXPECT_EQ(decoded(document), decoded(withoutExtras));
    EXPECT_EQ(decoded(document).excludedTracks, std::set<std::string>{"audio 2"});

    // However deep an unknown value nests, it is skipped, not walked into.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // The unknown value is one balanced array of 100,000 nested levels. It sits beside valid keys,
    // so success depends only on how the reader gets past it.
    EXPECT_EQ(decodeVideoExportSettings(R"({"mode":"h264","resolution":"hd720","x":)" + deep + "}"),
              VideoExportSettings(VideoExportMode::h264, VideoExportResolution::hd720));
}

// Each row alters a single key of an otherwise valid document, or removes it. The error's coding
// path must name that key, or key plus ".Index n" when an array element is at fault.
TEST(VideoExportSettingsJson, RejectsWhatNoWriterProduces) {
    const json valid = {{"mode", "h264"},
                        {"resolution", "hd720"},
                        {"videoBitrate", 8000000},
                        {"outputContainer", "mkv"},
                        {"preserveSubtitles", true},
                        {"excludedMetadata", {"File\ntitle"}},
                        {"excludedTracks", {"audio 2"}}};
    ASSERT_NO_THROW(decoded(valid));
    struct Row {
        const char* key;
        std::optional<json> value; // none removes the key
        const char* namedPath;
    };
    // Enum texts must match in letter case. Numbers must be integral and fit in int64:
    // 9223372036854775808 is one past INT64_MAX, and 1e300 is refused rather than clamped. Unlike
    // the optional keys, a null mode or resolution is an error.
    const std::vector<Row> rows{
        {"mode", std::nullopt, "mode"},
        {"mode", nullptr, "mode"},
        {"mode", "H264", "mode"},
        {"mode", 1, "mode"},
        {"resolution", std::nullopt, "resolution"},
        {"resolution", nullptr, "resolution"},
        {"resolution", "HD720", "resolution"},
        {"videoBitrate", true, "videoBitrate"},
        {"videoBitrate", 5.5, "videoBitrate"},
        {"videoBitrate", "8000000", "videoBitrate"},
        {"videoBitrate", 9223372036854775808ULL, "videoBitrate"},
        {"videoBitrate", 1e300, "videoBitrate"},
        {"outputContainer", "MKV", "outputContainer"},
        {"outputContainer", json::array({"mkv"}), "outputContainer"},
        {"preserveSubtitles", 1, "preserveSubtitles"},
        {"preserveSubtitles", "true", "preserveSubtitles"},
        {"excludedMetadata", "File\ntitle", "excludedMetadata"},
        {"excludedMetadata", json::object(), "excludedMetadata"},
        {"excludedTracks", json::array({"audio 1", nullptr}), "excludedTracks.Index 1"},
        {"excludedTracks", json::array({"audio 1", 2}), "excludedTracks.Index 1"},
    };
    for (const auto& row : rows) {
        json document = valid;
        // A set value replaces the key. A missing value (nullopt) erases the key, covering the
        // absent-key case.
        if (row.value) {
            document[row.key] = *row.value;
        } else {
            document.erase(row.key);
        }
        SCOPED_TRACE(document.dump());
        try {
            decoded(document);
            // Getting here means the document was accepted, which fails the row.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.codingPath(), row.namedPath);
        }
    }
    // None of these texts is a complete object holding both mode and resolution: empty text, a
    // bare null, an array, a string, an unclosed object and an empty object.
    for (const char* text : {"", "null", "[]", "\"mode\"", "{\"mode\":\"h264\"", "{}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeVideoExportSettings(text), DecodingError);
    }
}

// A number written with a zero fraction reads as the integer bitrate. 5.5 in the rejection table
// shows that a true fraction is refused.
TEST(VideoExportSettingsJson, IntegralBitrateWrittenWithAFractionReads) {
    json document = {{"mode", "h264"}, {"resolution", "original"}, {"videoBitrate", 5000000.0}};
    EXPECT_EQ(decoded(document).videoBitrate, 5'000'000);
}

// Builds every mode, resolution and container combination twice: once with every field set and
// subtitles off, and once with bitrate and container automatic. The constructor normalises each
// one, so decoding the written text must give back an equal value with an equal hash.
TEST(VideoExportSettingsJson, RoundTripKeepsEveryNormalisedValue) {
    std::vector<VideoExportSettings> values;
    for (auto mode : allVideoExportModes) {
        for (auto resolution : allVideoExportResolutions) {
            for (auto container : allVideoOutputContainers) {
                values.emplace_back(mode, resolution, 123'456, container,
                                    std::set<std::string>{"File\ntitle", "audio 1\nlanguage",
                                                          "Chapter 2\ntitle", "File\nüñï"},
                                    std::set<std::string>{"audio 2", "subtitle 1"}, false);
                values.emplace_back(mode, resolution, std::nullopt, std::nullopt);
            }
        }
    }
    for (const auto& settings : values) {
        const auto text = encodeVideoExportSettings(settings);
        SCOPED_TRACE(text);
        EXPECT_EQ(decodeVideoExportSettings(text), settings);
        EXPECT_EQ(std::hash<VideoExportSettings>{}(decodeVideoExportSettings(text)),
                  std::hash<VideoExportSettings>{}(settings));
    }
    // The arrays are sets: order and repetition in the text do not matter.
    const auto reordered = decodeVideoExportSettings(
        R"({"mode":"passthrough","resolution":"original",
            "excludedTracks":["subtitle 1","audio 2","subtitle 1"]})");
    EXPECT_EQ(reordered.excludedTracks, (std::set<std::string>{"audio 2", "subtitle 1"}));
}

// Stored documents come from anyone. Mutated copies of valid documents must either read as
// valid, normalised settings that survive a round trip, or fail with the decoding error.
class DocumentMutator {
public:
    // The fixed seed makes the mutation sequence repeat on every run, so a failing text can be
    // reproduced.
    explicit DocumentMutator(std::uint32_t seed) : random_(seed) {}

    // Applies one to three steps. Each step is either a structural edit of the parsed JSON or a
    // raw byte edit, and steps compound. A byte edit that breaks the JSON makes a later structural
    // step return the text unchanged.
    std::string mutate(std::string text) {
        const int steps = 1 + pick(3);
        for (int step = 0; step < steps; ++step) {
            text = pick(2) == 0 ? mutateStructure(text) : mutateBytes(std::move(text));
        }
        return text;
    }

private:
    // Uniform over 0 to count − 1. count must be at least 1.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

    // Past depth 2 only cases 0–7 can be picked, which excludes the two recursive cases. Nesting
    // therefore ends at depth 3.
    json randomValue(int depth = 0) {
        switch (pick(depth > 2 ? 8 : 10)) {
        case 0:
            return nullptr;
        case 1:
            return pick(2) == 0;
        case 2:
            return std::uniform_int_distribution<std::int64_t>()(random_);
        case 3:
            return std::uniform_int_distribution<std::uint64_t>()(random_);
        case 4:
            return std::uniform_real_distribution<double>(-1e20, 1e20)(random_);
        case 5:
            // Mixes accepted enum texts with a wrong-case one and an empty one, so values both
            // parse and fail.
            return std::string(std::array{"passthrough", "h264", "hevc", "original", "uhd4K",
                                          "hd720", "mkv", "MP4", ""}[pick(9)]);
        case 6:
            // 100000 is the lowest accepted bitrate, and 200000001 is one above the ceiling that
            // normalisation clamps to.
            return pick(2) == 0 ? json(100000) : json(200000001);
        case 7:
            return json::array({"audio 1", "File\ntitle"});
        case 8:
            return json::array({randomValue(depth + 1), randomValue(depth + 1)});
        default:
            return json{{"mode", randomValue(depth + 1)}, {"_0", randomValue(depth + 1)}};
        }
    }

    // Text that does not parse is returned as it is. A parsed non-object is replaced by a fresh
    // random value. Otherwise one of the seven known keys, or an unknown one, is erased one time
    // in four, or else set to a random value.
    std::string mutateStructure(const std::string& text) {
        json document;
        try {
            document = json::parse(text);
        } catch (const json::exception&) {
            return text;
        }
        if (!document.is_object()) {
            return randomValue().dump();
        }
        static const std::array keys{"mode",
                                     "resolution",
                                     "videoBitrate",
                                     "outputContainer",
                                     "preserveSubtitles",
                                     "excludedMetadata",
                                     "excludedTracks",
                                     "other"};
        const char* key = keys[static_cast<std::size_t>(pick(static_cast<int>(keys.size())))];
        if (pick(4) == 0) {
            document.erase(key);
        } else {
            document[key] = randomValue();
        }
        return document.dump();
    }

    // Empty text becomes "{" so later steps have something to edit. Otherwise one of four edits is
    // made at a random position: overwrite a byte, insert one of a few JSON-significant or high
    // bytes, erase up to 8 bytes (erase stops at the end), or truncate.
    std::string mutateBytes(std::string text) {
        if (text.empty()) {
            return "{";
        }
        const auto at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
        switch (pick(4)) {
        case 0:
            text[at] = static_cast<char>(pick(256));
            break;
        case 1:
            // pick(15) indexes only the fifteen listed characters and never reaches the literal's
            // terminating NUL.
            text.insert(at, 1, "{}[]\",:0-.e\\u\xff\xc3"[pick(15)]);
            break;
        case 2:
            text.erase(at, static_cast<std::size_t>(1 + pick(8)));
            break;
        default:
            // `at` is less than the size, so truncation always drops at least one byte.
            text.resize(at);
            break;
        }
        return text;
    }

    std::mt19937 random_;
};

// Runs 4000 rounds over three seed documents, the third of which needs repair. Only DecodingError
// is caught, so any other exception escaping the decoder fails the test.
TEST(VideoExportSettingsJson, MutatedDocumentsNeverCrashTheReader) {
    const std::vector<std::string> seeds{
        encodeVideoExportSettings(VideoExportSettings()),
        encodeVideoExportSettings(VideoExportSettings(
            VideoExportMode::h264, VideoExportResolution::hd720, 8'000'000,
            VideoOutputContainer::mkv, {"File\ntitle", "audio 1\nlanguage"}, {"audio 2"}, false)),
        R"({"mode":"hevc","resolution":"hd720","videoBitrate":50000,"outputContainer":"original"})",
    };
    DocumentMutator mutator(20261213);
    int readable = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::string text =
            mutator.mutate(seeds[static_cast<std::size_t>(round) % seeds.size()]);
        try {
            const auto settings = decodeVideoExportSettings(text);
            ++readable;
            EXPECT_EQ(settings.normalized(), settings) << text;
            EXPECT_EQ(decodeVideoExportSettings(encodeVideoExportSettings(settings)), settings)
                << text;
        } catch (const DecodingError&) {
            // Refused as a whole, which the settings store answers with the defaults.
        }
    }
    // The mutations must exercise the success path as well, not only the refusals.
    EXPECT_GT(readable, 200);
}

} // namespace
} // namespace corvane
