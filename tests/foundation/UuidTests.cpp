/*
 * Checks Uuid generation, parsing and printing. Random values match the version-4 layout in upper
 * case and do not repeat over 1000 draws. Parsing accepts either hex case and gives equal values
 * with equal hashes, and printing round-trips through parse. Text off the exact dashed shape
 * parses to an empty result.
 */
#include "CorvaneKit/platform/foundation/Uuid.h"

#include <gtest/gtest.h>
#include <regex>
#include <unordered_set>

namespace corvane::platform {
namespace {

TEST(Uuid, RandomValuesAreVersion4UpperCaseAndDistinct) {
    // The literal 4 fixes the version nibble, and [89AB] the variant bits, that a version-4 value
    // carries.
    const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid uuid = Uuid::random();
        ASSERT_TRUE(std::regex_match(uuid.string(), shape)) << uuid.string();
        // insert reports false on a repeat, so any duplicate among the draws fails at once.
        ASSERT_TRUE(seen.insert(uuid).second);
    }
}

TEST(Uuid, ParsesEitherCaseAndPrintsUpperCase) {
    const auto lower = Uuid::parse("9f1c2e3d-4a5b-4c6d-8e7f-0a1b2c3d4e5f");
    const auto upper = Uuid::parse("9F1C2E3D-4A5B-4C6D-8E7F-0A1B2C3D4E5F");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->string(), "9F1C2E3D-4A5B-4C6D-8E7F-0A1B2C3D4E5F");
    EXPECT_EQ(std::hash<Uuid>{}(*lower), std::hash<Uuid>{}(*upper));
    const Uuid random = Uuid::random();
    EXPECT_EQ(Uuid::parse(random.string()), random);
}

TEST(Uuid, RefusesMalformedText) {
    for (const char* text : {
             "",
             "9F1C2E3D4A5B4C6D8E7F0A1B2C3D4E5F",      // no dashes
             "9F1C2E3D-4A5B-4C6D-8E7F-0A1B2C3D4E5",   // one digit short
             "9F1C2E3D-4A5B-4C6D-8E7F-0A1B2C3D4E5FF", // one digit long
             "9F1C2E3D-4A5B-4C6D-8E7F_0A1B2C3D4E5F",  // wrong separator
             "9F1C2E3D-4A5B-4C6D-8E7F-0A1B2C3D4E5G",  // not hex
             "{9F1C2E3D-4A5B-4C6D-8E7F-0A1B2C3D4E5}",
             " 9F1C2E3D-4A5B-4C6D-8E7F-0A1B2C3D4E5",
             "9F1C2E3D-4A5B-4C6D-8E7F-+A1B2C3D4E5F",
         }) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

} // namespace
} // namespace corvane::platform
