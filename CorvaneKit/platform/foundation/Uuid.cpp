/*
 * Creates, parses and prints 16-byte identifiers and hashes them for unordered containers. random
 * fills the bytes from getrandom and then sets the version and variant bits. parse and string
 * convert to and from the dashed 36-character form with the bytes in array order, so printing a
 * parsed text gives that text in upper case.
 */
#include "CorvaneKit/platform/foundation/Uuid.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>
#include <system_error>

namespace corvane::platform {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// Offsets of the four dashes in the 36-character text.
constexpr bool isDashPosition(std::size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

void fillRandom(Uuid::Bytes& bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may return fewer bytes than asked, so the loop asks again for the rest; an
        // interrupted call is retried and any other failure throws.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
}

} // namespace

Uuid Uuid::random() {
    Bytes bytes{};
    fillRandom(bytes);
    // The high nibble of byte 6 becomes 4, and the top two bits of byte 8 become 10, which puts
    // that byte between 0x80 and 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isDashPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        auto& byte = bytes[nibble / 2];
        // An even digit sets the high nibble and overwrites the zero byte; the odd digit after it
        // ORs in the low nibble. For example, "1F" gives 0x10 and then 0x1F.
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
    return Uuid(bytes);
}

std::string Uuid::string() const {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Dashes placed before bytes 4, 6, 8 and 10 split the 32 digits as 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(hexDigits[bytes_[i] >> 4]);
        text.push_back(hexDigits[bytes_[i] & 0x0F]);
    }
    return text;
}

} // namespace corvane::platform

std::size_t
std::hash<corvane::platform::Uuid>::operator()(const corvane::platform::Uuid& uuid) const noexcept {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, uuid.bytes().data(), 8);
    std::memcpy(&low, uuid.bytes().data() + 8, 8);
    // The halves are read in machine byte order. The low half is multiplied before the XOR, so
    // equal halves do not cancel to zero and swapped halves hash differently.
    return std::hash<std::uint64_t>{}(high ^ (low * 0x9E3779B97F4A7C15ULL));
}
