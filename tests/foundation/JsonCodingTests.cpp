#include "CorvaneKit/platform/foundation/JsonCoding.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvane::platform {
namespace {

using Kind = DecodingError::Kind;

template <class Read> DecodingError decodingErrorOf(Read&& read) {
    try {
        read();
    } catch (const DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "no DecodingError";
    return DecodingError(Kind::dataCorrupted, {}, {});
}

TEST(JsonCoding, IntegersAreStrict) {
    const std::pair<const char*, std::int64_t> accepted[] = {
        {R"({"n": 1600})", 1600},
        {R"({"n": -5})", -5},
        {R"({"n": 1600.0})", 1600},
        {R"({"n": 1e3})", 1000},
        {R"({"n": 9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
        {R"({"n": -9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [text, value] : accepted) {
        EXPECT_EQ(json::requireInt64(json::parse(text), "n"), value) << text;
    }
    for (const char* text : {
             R"({"n": 12.5})",
             R"({"n": 9223372036854775808})",
             R"({"n": 18446744073709551615})",
             R"({"n": 1e19})",
             R"({"n": -1e19})",
             R"({"n": "12"})",
             R"({"n": true})",
         }) {
        const auto error = decodingErrorOf([&] { json::requireInt64(json::parse(text), "n"); });
        EXPECT_EQ(error.kind(), Kind::typeMismatch) << text;
        EXPECT_EQ(error.codingPath(), "n");
    }
}

TEST(JsonCoding, MissingNullAndMistypedKeysNameTheKey) {
    const auto object = json::parse(R"({"flag": null, "name": 3})");
    const auto missing = decodingErrorOf([&] { json::requireBool(object, "quality"); });
    EXPECT_EQ(missing.kind(), Kind::keyNotFound);
    EXPECT_NE(std::string(missing.what()).find("\"quality\""), std::string::npos);
    EXPECT_EQ(decodingErrorOf([&] { json::requireBool(object, "flag"); }).kind(),
              Kind::valueNotFound);
    const auto mistyped = decodingErrorOf([&] { json::requireString(object, "name"); });
    EXPECT_EQ(mistyped.kind(), Kind::typeMismatch);
    EXPECT_EQ(mistyped.codingPath(), "name");

    EXPECT_EQ(json::optionalString(object, "flag"), std::nullopt);
    EXPECT_EQ(json::optionalString(object, "absent"), std::nullopt);
    EXPECT_EQ(json::optionalDouble(object, "name"), 3.0);
    EXPECT_EQ(decodingErrorOf([&] { json::optionalBool(object, "name"); }).kind(),
              Kind::typeMismatch);
}

TEST(JsonCoding, NestedReadsPrefixThePath) {
    const auto document = json::parse(R"({"outer": {"inner": {"_0": 1.5}}})");
    const auto error = decodingErrorOf([&] {
        json::nested("outer", [&] {
            const auto& outer = json::requireMember(document, "outer");
            return json::nested("inner", [&] {
                return json::requireInt64(json::requireMember(outer, "inner"), "_0");
            });
        });
    });
    EXPECT_EQ(error.codingPath(), "outer.inner._0");
    EXPECT_EQ(std::string(error.what()).rfind("outer.inner._0: ", 0), 0U);
}

TEST(JsonCoding, MalformedDocumentsAreDataCorrupted) {
    for (const std::string& text :
         {std::string(), std::string("{"), std::string("{\"a\": 1e400}"),
          std::string("{\"a\": \"\xFF\"}"), std::string("[1,]"), std::string("{} x")}) {
        EXPECT_EQ(decodingErrorOf([&] { json::parse(text); }).kind(), Kind::dataCorrupted) << text;
    }
}

TEST(JsonCoding, WritingRefusesWhatJsonCannotHold) {
    EXPECT_EQ(json::finiteNumber(0.82, "quality"), 0.82);
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(json::finiteNumber(value, "quality"), EncodingError);
    }
    EXPECT_THROW(json::serialize(nlohmann::json("bad \xFF text")), EncodingError);
}

TEST(JsonCoding, Base64DataIsStrict) {
    const auto object = json::parse(R"({"good": "AAECAw==", "bad": "AAECAw", "num": 1})");
    EXPECT_EQ(json::asBase64Data(object["good"], "good"), (Data{0, 1, 2, 3}));
    EXPECT_EQ(decodingErrorOf([&] { json::asBase64Data(object["bad"], "bad"); }).kind(),
              Kind::dataCorrupted);
    EXPECT_EQ(decodingErrorOf([&] { json::asBase64Data(object["num"], "num"); }).kind(),
              Kind::typeMismatch);
    EXPECT_EQ(json::base64String(Data{0, 1, 2, 3}), "AAECAw==");
}

} // namespace
} // namespace corvane::platform
