/*
 * Encodes bytes three at a time into four alphabet characters, padding a short last group with
 * "=", and decodes by the reverse path through a table built from the same alphabet at compile
 * time. Decoding checks the length first and reads padding only in the final group; one rejected
 * character ends the decode with nothing.
 */
#include "CorvaneKit/platform/foundation/Base64.h"

#include <array>

namespace corvane::platform {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each alphabet character to its 6-bit value and every other byte to -1, which the decoder
// treats as invalid.
constexpr std::array<int, 256> makeDecodeTable() {
    std::array<int, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    return table;
}

constexpr auto decodeTable = makeDecodeTable();

int sextet(char c) {
    return decodeTable[static_cast<unsigned char>(c)];
}

} // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text.push_back(alphabet[(group >> 18) & 63]);
        text.push_back(alphabet[(group >> 12) & 63]);
        text.push_back(alphabet[(group >> 6) & 63]);
        text.push_back(alphabet[group & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) {
        return text;
    }
    // One or two bytes remain. For the single byte 'M' (77) the top two sextets give "TQ" and two
    // "=" follow; two remaining bytes give three characters and one "=".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) {
        group |= std::uint32_t{bytes[i + 1]} << 8;
    }
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(rest == 2 ? alphabet[(group >> 6) & 63] : '=');
    text.push_back('=');
    return text;
}

std::optional<Data> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    Data bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool lastGroup = i + 4 == text.size();
        const std::string_view group = text.substr(i, 4);
        std::size_t padding = 0;
        if (lastGroup) {
            // Only the last group may carry padding: "TQ==" counts 2 and yields one byte. An "="
            // at position 2 followed by a letter counts 0 and fails in the loop.
            padding = group[3] == '=' ? (group[2] == '=' ? 2 : 1) : 0;
        }
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < 4 - padding; ++k) {
            const int bits = sextet(group[k]);
            if (bits < 0) {
                return std::nullopt; // also rejects "=" inside the text
            }
            // Packs the sextets into 24 bits, first one highest, so value >> 16 is the first byte.
            value |= static_cast<std::uint32_t>(bits) << (18 - 6 * k);
        }
        bytes.push_back(static_cast<std::uint8_t>(value >> 16));
        if (padding < 2) {
            bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        }
        if (padding < 1) {
            bytes.push_back(static_cast<std::uint8_t>(value));
        }
    }
    return bytes;
}

} // namespace corvane::platform
