/*
 * Table-driven checks of the text helpers. Trimming strips Unicode spaces and line separators at
 * both ends, but keeps inner spacing, zero-width space and malformed bytes. UTF-8 validation
 * rejects each listed sequence. The ASCII case helpers fold only the letters A to Z.
 */
#include "CorvaneKit/platform/foundation/Text.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

TEST(Text, TrimsUnicodeWhitespaceAndNewlinesAtBothEnds) {
    // Each pair is an input and its expected trim. The last two show that bytes which are not
    // valid UTF-8 are kept, while the whitespace beside them is still removed.
    const std::pair<std::string, std::string> cases[] = {
        {"  name \t", "name"},
        {"\r\n\vname\f\n", "name"},
        {"\u00A0\u2003name\u3000\u202F", "name"}, // no-break, em and ideographic spaces
        {"\u2028\u0085name\u2029", "name"},       // line and paragraph separators, NEL
        {" inner  space ", "inner  space"},
        {"\u200Bname", "\u200Bname"}, // zero-width space is not white space
        {"   ", ""},
        {"", ""},
        {"\u00E9t\u00E9 ", "\u00E9t\u00E9"},
        {std::string(" \xFF"
                     "abc "),
         std::string("\xFF"
                     "abc")},                              // invalid byte kept
        {std::string("abc\xC3 "), std::string("abc\xC3")}, // truncated scalar kept
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(trimmingWhitespaceAndNewlines(input), expected) << input;
    }
}

TEST(Text, Utf8ValidityIsStrict) {
    EXPECT_TRUE(isValidUtf8("plain, \u00E9, \u4E2D, \U0001F600"));
    for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80",
                            "\xE4\xB8", "\xFF"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    }
}

TEST(Text, AsciiCaseFolding) {
    EXPECT_TRUE(equalsIgnoringAsciiCase("WebP", "webp"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("web", "webp"));
    EXPECT_LT(compareIgnoringAsciiCase("avif", "GIF"), 0);
    EXPECT_GT(compareIgnoringAsciiCase("Webp", "avif"), 0);
    // After folding, a string that is a prefix of the other sorts first.
    EXPECT_LT(compareIgnoringAsciiCase("gif", "GIFS"), 0);
    // Only ASCII letters change; UTF-8 bytes pass through untouched.
    EXPECT_EQ(asciiLowercased("MKV-Tag \xC3\x89t\xC3\xA9 @Z["), "mkv-tag \xC3\x89t\xC3\xA9 @z[");
    // Backtick, brace, bracket and at-sign sit right next to the ASCII letter ranges, so they show
    // the fold does not spill past A–Z or a–z.
    EXPECT_EQ(asciiUppercased("mp4 \xC3\xA9`a{z"), "MP4 \xC3\xA9`A{Z");
}

} // namespace
} // namespace corvane::platform
