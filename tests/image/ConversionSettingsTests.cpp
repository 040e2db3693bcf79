/*
 * Tests reading and writing ConversionSettings as JSON through decodeConversionSettings and
 * encodeConversionSettings. Each rule is stored as an object with a single case key, whose payload
 * sits under _0 or, for customDirectory, under bookmarkData. defaultsWith builds every variant by
 * editing one top-level key of defaultsDocument, so each table row differs from a known good
 * document in exactly one place. A failed read throws DecodingError, naming a kind and a dotted
 * coding path. Later tests pin the refusal to write non-finite numbers, equality and hashing, and
 * the raw-value helpers of the policy enums.
 */
#include "CorvaneKit/image/ConversionSettings.h"
#include "CorvaneKit/platform/foundation/JsonCoding.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvane {
namespace {

using platform::DecodingError;
using Kind = DecodingError::Kind;

constexpr const char* defaultsDocument =
    R"({"outputFormatID":"public.png","resizeRule":{"original":{}},"allowUpscaling":false,)"
    R"("quality":0.82,"metadataPolicy":"preserveWhenSupported","colorPolicy":"preserveAppearance",)"
    R"("multipleImagePolicy":"askThenFirst","outputRule":{"sourceDirectory":{}},)"
    R"("existingFilePolicy":"keepBoth"})";

// quality is absent here while heicSettings has std::nullopt, so the round trip also shows that an
// empty quality is left out when writing.
constexpr const char* heicDocument =
    R"({"outputFormatID":"public.heic","resizeRule":{"maxLongEdge":{"_0":1600}},)"
    R"("allowUpscaling":true,"metadataPolicy":"stripPrivateData","colorPolicy":"convertToSRGB",)"
    R"("multipleImagePolicy":"askThenFirst","outputRule":{"customDirectory":{"bookmarkData":"AAECAw=="}},)"
    R"("existingFilePolicy":"keepBoth"})";

ConversionSettings defaultSettings() {
    return {"public.png",
            ResizeRule::original(),
            false,
            0.82,
            MetadataPolicy::preserveWhenSupported,
            ColorPolicy::preserveAppearance,
            MultipleImagePolicy::askThenFirst,
            OutputRule::sourceDirectory(),
            ExistingFilePolicy::keepBoth};
}

ConversionSettings heicSettings() {
    return {"public.heic",
            ResizeRule::maxLongEdge(1600),
            true,
            std::nullopt,
            MetadataPolicy::stripPrivateData,
            ColorPolicy::convertToSRGB,
            MultipleImagePolicy::askThenFirst,
            OutputRule::customDirectory({0, 1, 2, 3}),
            ExistingFilePolicy::keepBoth};
}

TEST(ConversionSettings, WorkedExamplesReadWriteAndReadBack) {
    const std::pair<const char*, ConversionSettings> examples[] = {
        {defaultsDocument, defaultSettings()},
        {heicDocument, heicSettings()},
    };
    // Written text is compared as parsed JSON, so key order and spacing may differ from the stored
    // document. It must also read back to the same value.
    for (const auto& [document, expected] : examples) {
        SCOPED_TRACE(document);
        const ConversionSettings read = decodeConversionSettings(document);
        EXPECT_EQ(read, expected);
        const std::string written = encodeConversionSettings(read);
        EXPECT_EQ(nlohmann::json::parse(written), nlohmann::json::parse(document));
        EXPECT_EQ(decodeConversionSettings(written), expected);
    }
    // The storage key is pinned to its exact text.
    EXPECT_EQ(conversionSettingsDefaultsKey, "conversion-settings-v1");
}

// Replaces one top-level key of the default document (or removes it).
std::string defaultsWith(const char* key, const char* valueJson) {
    auto document = nlohmann::json::parse(defaultsDocument);
    if (valueJson == nullptr) {
        document.erase(key);
    } else {
        // operator[] adds the key when it is absent, which is how unknownKey enters the document.
        document[key] = nlohmann::json::parse(valueJson);
    }
    return document.dump();
}

TEST(ConversionSettings, RulePayloadsReadAsStored) {
    // Extra keys beside a known case key, or inside a payload, are ignored. Integral values such
    // as 50 and 900.0 are accepted. -5 and the largest int64 come through unchanged because
    // reading does no range checks.
    const std::pair<const char*, ResizeRule> resize[] = {
        {R"({"maxWidth": {"_0": 1600}, "colour": 3})", ResizeRule::maxWidth(1600)},
        {R"({"percentage": {"_0": 12.5}})", ResizeRule::percentage(12.5)},
        {R"({"percentage": {"_0": 50}})", ResizeRule::percentage(50)},
        {R"({"original": {"x": 1}})", ResizeRule::original()},
        {R"({"maxWidth": {"_0": -5}})", ResizeRule::maxWidth(-5)},
        {R"({"maxHeight": {"_0": 900.0}})", ResizeRule::maxHeight(900)},
        {R"({"maxShortEdge": {"_0": 9223372036854775807}})",
         ResizeRule::maxShortEdge(std::numeric_limits<std::int64_t>::max())},
        {R"({"fitWithin": {"_0": {"width": 1920, "height": 1080}}})",
         ResizeRule::fitWithin(PixelSize(1920, 1080))},
    };
    for (const auto& [json, rule] : resize) {
        EXPECT_EQ(decodeConversionSettings(defaultsWith("resizeRule", json)).resizeRule, rule)
            << json;
    }
    // A zero-sized box also reads without complaint. The case is pulled out of the variant so that
    // both fields can be checked directly, not just equality.
    const auto zeroBox = decodeConversionSettings(
        defaultsWith("resizeRule", R"({"fitWithin": {"_0": {"width": 0, "height": 0}}})"));
    const auto* box = std::get_if<ResizeRule::FitWithin>(&zeroBox.resizeRule.value());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->box.width, 0);
    EXPECT_EQ(box->box.height, 0);

    const auto converted =
        decodeConversionSettings(defaultsWith("outputRule", R"({"convertedSubfolder": {}})"));
    EXPECT_EQ(converted.outputRule, OutputRule::convertedSubfolder());
    // A case without a payload is written back as its key over an empty object.
    EXPECT_EQ(nlohmann::json(converted.outputRule),
              nlohmann::json::parse(R"({"convertedSubfolder": {}})"));

    // An explicit null quality reads as empty, and writing then omits the key instead of writing
    // null. An integer 1 reads as the double 1.0.
    const auto nullQuality = decodeConversionSettings(defaultsWith("quality", "null"));
    EXPECT_EQ(nullQuality.quality, std::nullopt);
    EXPECT_FALSE(nlohmann::json::parse(encodeConversionSettings(nullQuality)).contains("quality"));
    EXPECT_EQ(decodeConversionSettings(defaultsWith("quality", "1")).quality, 1.0);
    // Unknown top-level keys are ignored, and an escaped slash inside a string reads as a plain
    // slash.
    EXPECT_EQ(decodeConversionSettings(defaultsWith("unknownKey", "[1, {}]")), defaultSettings());
    EXPECT_EQ(decodeConversionSettings(defaultsWith("outputFormatID", R"("http:\/\/example\/x")"))
                  .outputFormatID,
              "http://example/x");
}

// One document that must fail, with the kind and path its DecodingError has to report.
struct Rejection {
    const char* key;       // top-level key to replace, or nullptr for the whole document
    const char* valueJson; // replacement (nullptr removes the key)
    Kind kind;
    // Keys from the document root down to the failing value, joined by dots. For example,
    // resizeRule.fitWithin._0.height when only width is given.
    const char* codingPath;
};

TEST(ConversionSettings, RejectionsFailTheWholeDocument) {
    // The rows separate the kinds. A missing key is keyNotFound and an explicit null is
    // valueNotFound. A wrong JSON type, a fractional number or an integer beyond the int64 range
    // is typeMismatch. A string of the right type that names no case, or bookmark text that cannot
    // be read back as bytes, is dataCorrupted. Case names must match with their exact capitals,
    // and a bool is never taken from 0 or from a string.
    const Rejection rejections[] = {
        {"resizeRule", R"({"percentage": {}})", Kind::keyNotFound, "resizeRule.percentage._0"},
        {"resizeRule", R"({"maxWidth": {"_0": 12.5}})", Kind::typeMismatch,
         "resizeRule.maxWidth._0"},
        {"resizeRule", R"({"maxWidth": {"_0": 18446744073709551615}})", Kind::typeMismatch,
         "resizeRule.maxWidth._0"},
        {"resizeRule", R"({"maxWidth": {"_0": 9223372036854775808}})", Kind::typeMismatch,
         "resizeRule.maxWidth._0"},
        {"resizeRule", R"({"maxWidth": {"_0": "1600"}})", Kind::typeMismatch,
         "resizeRule.maxWidth._0"},
        {"resizeRule", R"({"maxWidth": {"_0": null}})", Kind::valueNotFound,
         "resizeRule.maxWidth._0"},
        {"resizeRule", R"({"percentage": {"_0": true}})", Kind::typeMismatch,
         "resizeRule.percentage._0"},
        {"resizeRule", R"({"fitWithin": {"_0": {"width": 1920}}})", Kind::keyNotFound,
         "resizeRule.fitWithin._0.height"},
        {"resizeRule", R"({"original": null})", Kind::typeMismatch, "resizeRule.original"},
        {"resizeRule", R"({"original": []})", Kind::typeMismatch, "resizeRule.original"},
        {"resizeRule", R"({"Original": {}})", Kind::typeMismatch, "resizeRule"},
        {"resizeRule", R"([])", Kind::typeMismatch, "resizeRule"},
        {"resizeRule", "null", Kind::valueNotFound, "resizeRule"},
        {"outputRule", R"({"customDirectory": {"bookmarkData": "AAECAw"}})", Kind::dataCorrupted,
         "outputRule.customDirectory.bookmarkData"},
        {"outputRule", R"({"customDirectory": {"_0": "AAECAw=="}})", Kind::keyNotFound,
         "outputRule.customDirectory.bookmarkData"},
        {"outputRule", R"({"sourceDirectory": {}, "customDirectory": {"bookmarkData": ""}})",
         Kind::typeMismatch, "outputRule"},
        {"colorPolicy", R"("converttosrgb")", Kind::dataCorrupted, "colorPolicy"},
        {"colorPolicy", R"("ConvertToSRGB")", Kind::dataCorrupted, "colorPolicy"},
        {"metadataPolicy", R"(0)", Kind::typeMismatch, "metadataPolicy"},
        {"multipleImagePolicy", R"("all")", Kind::dataCorrupted, "multipleImagePolicy"},
        {"existingFilePolicy", nullptr, Kind::keyNotFound, "existingFilePolicy"},
        {"existingFilePolicy", "null", Kind::valueNotFound, "existingFilePolicy"},
        {"allowUpscaling", "0", Kind::typeMismatch, "allowUpscaling"},
        {"allowUpscaling", R"("false")", Kind::typeMismatch, "allowUpscaling"},
        {"quality", R"("0.8")", Kind::typeMismatch, "quality"},
        {"outputFormatID", nullptr, Kind::keyNotFound, "outputFormatID"},
        {"outputFormatID", "7", Kind::typeMismatch, "outputFormatID"},
    };
    // Only DecodingError is caught, so any other exception type ends the test as an error rather
    // than passing.
    for (const auto& r : rejections) {
        const std::string document = defaultsWith(r.key, r.valueJson);
        SCOPED_TRACE(document);
        try {
            decodeConversionSettings(document);
            ADD_FAILURE() << "read succeeded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), r.kind) << error.what();
            EXPECT_EQ(error.codingPath(), r.codingPath) << error.what();
        }
    }
}

TEST(ConversionSettings, RuleObjectsNeedExactlyOneCaseKey) {
    // Only known case names count. An empty object, an unknown key alone and two known keys all
    // fail with the same message. An unknown key next to one known key reads fine, as
    // RulePayloadsReadAsStored shows.
    for (const char* rule :
         {R"({})", R"({"colour": 3})", R"({"maxWidth": {"_0": 1600}, "maxHeight": {"_0": 900}})"}) {
        try {
            decodeConversionSettings(defaultsWith("resizeRule", rule));
            ADD_FAILURE() << rule;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), Kind::typeMismatch);
            EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.");
        }
    }
}

TEST(ConversionSettings, MalformedDocumentsFailAsDecodingErrors) {
    // Empty text, non-object values, a document cut after 40 characters and a string with
    // malformed bytes must all surface as DecodingError rather than as another exception type.
    for (const std::string& text :
         {std::string(), std::string("null"), std::string("[]"), std::string("\"public.png\""),
          std::string(defaultsDocument, 40), std::string("{\"outputFormatID\":\"\xC3\x28\"}")}) {
        EXPECT_THROW(decodeConversionSettings(text), DecodingError) << text;
    }
}

TEST(ConversionSettings, NonFiniteNumbersCannotBeWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each bad value is tried in quality and then in a percentage rule. quality is reset to 0.5
    // between the two, so the second throw comes from the rule alone.
    for (const double bad : {nan, inf, -inf}) {
        ConversionSettings settings = defaultSettings();
        settings.quality = bad;
        EXPECT_THROW(encodeConversionSettings(settings), platform::EncodingError);
        settings.quality = 0.5;
        settings.resizeRule = ResizeRule::percentage(bad);
        EXPECT_THROW(encodeConversionSettings(settings), platform::EncodingError);
    }
    ConversionSettings textual = defaultSettings();
    // A byte that can never appear in UTF-8 text makes writing fail too.
    textual.outputFormatID = "public.\xFF";
    EXPECT_THROW(encodeConversionSettings(textual), platform::EncodingError);
}

TEST(ConversionSettings, EqualityAndHashAgree) {
    const auto withRule = [](ResizeRule rule) {
        ConversionSettings settings = defaultSettings();
        settings.resizeRule = rule;
        return settings;
    };
    const std::hash<ConversionSettings> hash;

    // 0.0 and -0.0 compare equal, so they must also hash equal, both inside ConversionSettings and
    // for ResizeRule alone.
    const auto zero = withRule(ResizeRule::percentage(0.0));
    const auto negativeZero = withRule(ResizeRule::percentage(-0.0));
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(hash(zero), hash(negativeZero));
    EXPECT_EQ(std::hash<ResizeRule>{}(ResizeRule::percentage(0.0)),
              std::hash<ResizeRule>{}(ResizeRule::percentage(-0.0)));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN follows floating-point comparison: a rule or quality holding it is unequal even to
    // itself, so no hash agreement is asked of it.
    EXPECT_NE(withRule(ResizeRule::percentage(nan)), withRule(ResizeRule::percentage(nan)));
    ConversionSettings nanQuality = defaultSettings();
    nanQuality.quality = nan;
    EXPECT_NE(nanQuality, nanQuality);

    ConversionSettings quality0 = defaultSettings();
    quality0.quality = 0.0;
    ConversionSettings qualityMinus0 = defaultSettings();
    qualityMinus0.quality = -0.0;
    EXPECT_EQ(quality0, qualityMinus0);
    EXPECT_EQ(hash(quality0), hash(qualityMinus0));

    ConversionSettings a = heicSettings();
    ConversionSettings b = heicSettings();
    EXPECT_EQ(a, b);
    EXPECT_EQ(hash(a), hash(b));
    // The bookmark bytes take part in equality, and an empty quality differs from 0.0.
    b.outputRule = OutputRule::customDirectory({0, 1, 2, 4});
    EXPECT_NE(a, b);
    b.outputRule = OutputRule::customDirectory({0, 1, 2, 3});
    b.quality = std::nullopt;
    a.quality = 0.0;
    EXPECT_NE(a, b);

    // Different cases with the same payload are never equal.
    EXPECT_NE(ResizeRule::maxWidth(100), ResizeRule::maxHeight(100));
    EXPECT_NE(ResizeRule::fitWithin(PixelSize(10, 20)), ResizeRule::fitWithin(PixelSize(10, 21)));
    EXPECT_NE(OutputRule::sourceDirectory(), OutputRule::convertedSubfolder());
}

TEST(ConversionSettings, PolicyRawValuesAndCaseLists) {
    // Pins the number of cases and their order in the case lists. Raw values round-trip for every
    // colour policy. Lookup is exact and returns nullopt for wrong capitals or empty text.
    EXPECT_EQ(allMetadataPolicies.size(), 2U);
    EXPECT_EQ(allColorPolicies[2], ColorPolicy::toneMapToSDR);
    for (const auto policy : allColorPolicies) {
        EXPECT_EQ(colorPolicyFromRawValue(rawValue(policy)), policy);
    }
    EXPECT_EQ(metadataPolicyFromRawValue("stripPrivateData"), MetadataPolicy::stripPrivateData);
    EXPECT_EQ(colorPolicyFromRawValue("ConvertToSRGB"), std::nullopt);
    EXPECT_EQ(existingFilePolicyFromRawValue("keepBoth"), ExistingFilePolicy::keepBoth);
    EXPECT_EQ(multipleImagePolicyFromRawValue(""), std::nullopt);
}

} // namespace
} // namespace corvane
