#include "CorvaneKit/video/FFmpegMediaError.h"

#include "CorvaneKit/ffshim/ffshim.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"

#include <algorithm>
#include <array>

namespace corvane {
namespace {

constexpr std::size_t errorBufferSize = 256;
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The well-formed range of the second byte of a sequence led by lead, and the
// sequence length; length 0 when lead cannot start a sequence.
struct LeadByte {
    int length;
    unsigned char low;
    unsigned char high;
};

LeadByte classify(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (lead == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if (lead == 0xED) {
        return {3, 0x80, 0x9F}; // no UTF-16 surrogates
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
        return {4, 0x80, 0x8F}; // nothing above U+10FFFF
    }
    return {0, 0, 0};
}

// Decodes UTF-8, replacing each maximal ill-formed subsequence with one U+FFFD.
std::string repairedUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t index = 0;
    while (index < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[index]);
        if (lead < 0x80) {
            text.push_back(bytes[index]);
            ++index;
            continue;
        }
        const LeadByte shape = classify(lead);
        std::size_t end = index + 1;
        int taken = 1;
        while (taken < shape.length && end < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[end]);
            const unsigned char low = taken == 1 ? shape.low : 0x80;
            const unsigned char high = taken == 1 ? shape.high : 0xBF;
            if (next < low || next > high) {
                break;
            }
            ++end;
            ++taken;
        }
        if (shape.length > 0 && taken == shape.length) {
            text.append(bytes.substr(index, end - index));
        } else {
            text.append(replacementCharacter);
        }
        index = end;
    }
    return text;
}

} // namespace

std::string textFromBridgeBuffer(std::span<const char> buffer) {
    const auto end = std::find(buffer.begin(), buffer.end(), '\0');
    return repairedUtf8(
        std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.begin())));
}

std::string ffmpegErrorMessage(std::int32_t code, std::string_view prefix) {
    std::string text;
    if (code == FFSHIM_UNREPRESENTABLE) {
        text = "Function not implemented";
    } else if (code == FFSHIM_PIPE_CANCELLED) {
        text = "Operation canceled";
    } else {
        std::array<char, errorBufferSize> buffer{};
        ffshim_strerror(code, buffer.data(), buffer.size());
        text = textFromBridgeBuffer(buffer);
    }
    std::string message(prefix);
    message.append(": ").append(text).append(".");
    return message;
}

void checkBridgeResult(std::int32_t code, std::string_view prefix, const std::stop_token& token) {
    platform::checkCancellation(token);
    if (code < 0) {
        throw FFmpegMediaError(ffmpegErrorMessage(code, prefix));
    }
}

} // namespace corvane
