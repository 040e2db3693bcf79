#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small text helpers over UTF-8 strings. Linux file names and stored data may
// hold bytes that are not UTF-8; every helper here accepts them without
// failing.
namespace corvane::platform {

// One decoded Unicode scalar and how many bytes it took.
struct Utf8Scalar {
    char32_t value;
    std::size_t length;
};

// Decodes the scalar starting at `offset`; nothing when the bytes there are not
// well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF
// included) or `offset` is at the end.
std::optional<Utf8Scalar> decodeUtf8Scalar(std::string_view text, std::size_t offset);

// True when the whole text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// The text with each maximal ill-formed subsequence (the longest run that
// starts like a well-formed sequence but does not finish as one, or a single
// byte that cannot start one) replaced by one U+FFFD; well-formed text comes
// back unchanged.
std::string replacingInvalidUtf8(std::string_view text);

// True for Unicode white space and line breaks: the space separators (Zs),
// tab, U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isWhitespaceOrNewline(char32_t scalar);

// The text without leading and trailing white space and line breaks as above.
// Trimming stops at the first byte that is not well-formed UTF-8.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// ASCII-only case folding for identifiers and the names of our own tables.
// Bytes other than ASCII letters, UTF-8 included, are left as they are.
std::string asciiLowercased(std::string_view text);
std::string asciiUppercased(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
// Negative, zero or positive like std::string::compare, after ASCII folding.
int compareIgnoringAsciiCase(std::string_view a, std::string_view b);

} // namespace corvane::platform
