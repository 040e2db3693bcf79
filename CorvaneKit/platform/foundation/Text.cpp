/*
 * Decodes, checks, repairs and trims UTF-8 text and folds ASCII letter case. wellFormedPrefix is
 * the shared core: classify gives the allowed length and second-byte range for a lead byte, and
 * the walk stops at the first byte out of range. decodeUtf8Scalar turns a complete prefix into a
 * code point, and isValidUtf8 and the trimming walk the text with it. replacingInvalidUtf8 uses
 * the prefix length directly, so that each ill-formed run becomes one replacement character. The
 * case helpers change only the bytes A to Z and a to z.
 */
#include "CorvaneKit/platform/foundation/Text.h"

#include <algorithm>

namespace corvane::platform {
namespace {

// Read as unsigned so that bytes of 0x80 and above compare as 128 to 255 rather than as negative
// chars.
std::uint8_t byteAt(std::string_view text, std::size_t index) {
    return static_cast<std::uint8_t>(text[index]);
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The shape of a well-formed sequence led by a byte of 0x80 or above: its
// length and the range of its second byte, which rules out overlong forms,
// UTF-16 surrogates and values above U+10FFFF. Length 0 when the byte cannot
// lead a sequence.
struct LeadByte {
    std::size_t length;
    std::uint8_t low;
    std::uint8_t high;
};

// Example: after 0xE0 the second byte must be 0xA0 or more, since E0 80 to E0 9F would spell code
// points below U+0800 that fit in two bytes; 0xED stops at 0x9F to keep out surrogates, and 0xF4
// stops at 0x8F to stay at or below U+10FFFF. Leads 0x80 to 0xC1 and 0xF5 to 0xFF fall through to
// length 0.
LeadByte classify(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (lead == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if (lead == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (lead == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (lead == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    return {0, 0, 0};
}

// The longest prefix of a well-formed sequence at `offset` (at least one
// byte), and whether it is a whole sequence.
struct Prefix {
    std::size_t length;
    bool complete;
};

// Example: E2 82 41 gives length 2, incomplete, because 0x41 is not a continuation byte; E0 80
// gives length 1, because 0x80 is outside E0's second-byte range.
Prefix wellFormedPrefix(std::string_view text, std::size_t offset) {
    const std::uint8_t lead = byteAt(text, offset);
    if (lead < 0x80) {
        return {1, true};
    }
    const LeadByte shape = classify(lead);
    std::size_t taken = 1;
    // The second byte is held to the lead's narrowed range and each later one to 0x80 to 0xBF;
    // running out of text also stops the walk, so a sequence cut off at the end is reported
    // incomplete.
    while (taken < shape.length && offset + taken < text.size()) {
        const std::uint8_t next = byteAt(text, offset + taken);
        const std::uint8_t low = taken == 1 ? shape.low : 0x80;
        const std::uint8_t high = taken == 1 ? shape.high : 0xBF;
        if (next < low || next > high) {
            break;
        }
        ++taken;
    }
    // A byte that cannot lead still reports one byte taken, so every caller moves forward and
    // never loops on the same offset.
    return {taken, shape.length > 0 && taken == shape.length};
}

} // namespace

std::optional<Utf8Scalar> decodeUtf8Scalar(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return std::nullopt;
    }
    const Prefix prefix = wellFormedPrefix(text, offset);
    if (!prefix.complete) {
        return std::nullopt;
    }
    // The lead byte keeps 7, 5, 4 or 3 value bits; each further byte 6.
    constexpr std::uint8_t leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // Example: C3 A9 has length 2, so the lead keeps 0xC3 & 0x1F = 0x03, and (0x03 << 6) | (0xA9 &
    // 0x3F) = 0xE9, which is é.
    char32_t value = byteAt(text, offset) & leadBits[prefix.length];
    for (std::size_t i = 1; i < prefix.length; ++i) {
        value = (value << 6) | (byteAt(text, offset + i) & 0x3F);
    }
    return Utf8Scalar{value, prefix.length};
}

bool isValidUtf8(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto scalar = decodeUtf8Scalar(text, offset);
        if (!scalar) {
            return false;
        }
        offset += scalar->length;
    }
    return true;
}

std::string replacingInvalidUtf8(std::string_view text) {
    constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";
    std::string result;
    result.reserve(text.size());
    // Example: E2 82 41 becomes one U+FFFD followed by "A", while E0 80 becomes two U+FFFD, one
    // for each byte.
    for (std::size_t offset = 0; offset < text.size();) {
        const Prefix prefix = wellFormedPrefix(text, offset);
        if (prefix.complete) {
            result.append(text.substr(offset, prefix.length));
        } else {
            result.append(replacementCharacter);
        }
        offset += prefix.length;
    }
    return result;
}

bool isWhitespaceOrNewline(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto scalar = decodeUtf8Scalar(text, begin);
        // A byte that is not well-formed ends the leading trim, so it is kept as content.
        if (!scalar || !isWhitespaceOrNewline(scalar->value)) {
            break;
        }
        begin += scalar->length;
    }
    // Walk forward over the rest and remember where the last
    // non-blank scalar (or invalid byte) ends.
    std::size_t end = begin;
    std::size_t offset = begin;
    while (offset < text.size()) {
        const auto scalar = decodeUtf8Scalar(text, offset);
        // An invalid byte counts as content; moving on by a single byte lets the scan find the
        // next valid sequence.
        if (!scalar) {
            ++offset;
            end = offset;
            continue;
        }
        offset += scalar->length;
        if (!isWhitespaceOrNewline(scalar->value)) {
            end = offset;
        }
    }
    // When the text is blank throughout, begin and end both reach its size and the result is
    // empty.
    return std::string(text.substr(begin, end - begin));
}

std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), asciiLower);
    return result;
}

std::string asciiUppercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), asciiUpper);
    return result;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return compareIgnoringAsciiCase(a, b) == 0;
}

// Bytes are compared as unsigned after folding, so bytes of 0x80 and above sort after every ASCII
// byte. When one text is a prefix of the other, the shorter comes first: "abc" against "ABCd"
// gives -1.
int compareIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto left = static_cast<unsigned char>(asciiLower(a[i]));
        const auto right = static_cast<unsigned char>(asciiLower(b[i]));
        if (left != right) {
            return left < right ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

} // namespace corvane::platform
