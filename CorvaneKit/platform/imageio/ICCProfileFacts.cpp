/*
 * Extracts two facts from raw ICC bytes with lcms2: the English description text and whether the
 * colour space is CMYK. read opens the profile from memory, and readDescription queries the
 * description as wide characters and re-encodes it through appendUTF8. Bytes lcms2 cannot open
 * give no facts at all. A missing or empty description only leaves `description` absent, while
 * isCMYK is still set.
 */
#include "CorvaneKit/platform/imageio/ICCProfileFacts.h"

#include <lcms2.h>
#include <memory>
#include <vector>

namespace corvane::platform {

namespace {

struct CloseProfile {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};

// Surrogates and values above U+10FFFF become U+FFFD; U+00E9 is written as C3 A9.
void appendUTF8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
    }
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The first call, with no buffer, returns the size in bytes; the buffer is one element larger than
// that and zero-filled, so the text is terminated even if lcms2 fills it.
std::optional<std::string> readDescription(cmsHPROFILE profile) {
    const cmsUInt32Number bytes =
        cmsGetProfileInfo(profile, cmsInfoDescription, "en", "US", nullptr, 0);
    if (bytes < sizeof(wchar_t)) {
        return std::nullopt;
    }
    std::vector<wchar_t> wide(bytes / sizeof(wchar_t) + 1, L'\0');
    cmsGetProfileInfo(profile, cmsInfoDescription, "en", "US", wide.data(),
                      static_cast<cmsUInt32Number>(wide.size() * sizeof(wchar_t)));
    std::string text;
    for (const wchar_t c : wide) {
        if (c == L'\0') {
            break;
        }
        appendUTF8(text, static_cast<char32_t>(c));
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

std::optional<ICCProfileFacts> ICCProfileFacts::read(std::span<const std::byte> bytes) {
    // lcms2 takes a 32-bit length, so larger spans are refused rather than truncated.
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        return std::nullopt;
    }
    std::unique_ptr<void, CloseProfile> profile(
        cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!profile) {
        return std::nullopt;
    }
    ICCProfileFacts facts;
    facts.description = readDescription(profile.get());
    facts.isCMYK = cmsGetColorSpace(profile.get()) == cmsSigCmykData;
    return facts;
}

} // namespace corvane::platform
