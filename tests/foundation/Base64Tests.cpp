#include "CorvaneKit/platform/foundation/Base64.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
    const std::pair<Data, const char*> cases[] = {
        {{}, ""},
        {{0x00}, "AA=="},
        {{0x00, 0x01}, "AAE="},
        {{0x00, 0x01, 0x02}, "AAEC"},
        {{0x00, 0x01, 0x02, 0x03}, "AAECAw=="},
        {{0xFB, 0xFF, 0xBF}, "+/+/"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64Encode(bytes), text);
        EXPECT_EQ(base64Decode(text), bytes) << text;
    }
}

TEST(Base64, RefusesEverythingButStrictPaddedText) {
    for (const char* text : {
             "AAECAw",     // padding missing
             "AAECAw=",    // padding short
             "AAECAw===",  // padding long
             "AA==AAEC",   // padding in the middle
             "AA=A",       // data after padding
             "A===",       // three padding characters
             "AAEC Aw==",  // blank
             "AAEC\nAw==", // line break
             "AAECAw==\n", // trailing line break
             "AAE-",       // URL-safe alphabet
             "AAE_",
             "====",
         }) {
        EXPECT_FALSE(base64Decode(text)) << text;
    }
}

} // namespace
} // namespace corvane::platform
