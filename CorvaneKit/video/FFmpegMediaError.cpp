#include "CorvaneKit/video/FFmpegMediaError.h"

#include "CorvaneKit/ffshim/ffshim.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/Text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace corvane {
namespace {

constexpr std::size_t errorBufferSize = 256;

} // namespace

std::string textFromBridgeBuffer(std::span<const char> buffer) {
    const auto end = std::find(buffer.begin(), buffer.end(), '\0');
    return platform::replacingInvalidUtf8(
        std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.begin())));
}

std::string ffmpegErrorMessage(std::int32_t code, std::string_view prefix) {
    std::string text;
    if (code == FFSHIM_UNREPRESENTABLE) {
        text = "Function not implemented";
    } else if (code == FFSHIM_PIPE_CANCELLED) {
        text = "Operation canceled";
    } else if (code == FFSHIM_ROTATION_NOT_STORABLE) {
        text = "MKV cannot store the video’s rotation, so the copy would play sideways; choose MP4 "
               "or MOV to keep it upright";
    } else if (code == FFSHIM_END_NOT_STORABLE) {
        text = "MKV cannot keep the pictures shown just before the chosen end, which are decoded "
               "after one shown past it; choose MP4 or MOV, or re-encode, to keep them";
    } else {
        std::array<char, errorBufferSize> buffer{};
        ffshim_strerror(code, buffer.data(), buffer.size());
        text = textFromBridgeBuffer(buffer);
    }
    std::string message(prefix);
    message.append(": ").append(text).append(".");
    return message;
}

void checkWriteResult(std::int32_t code, std::string_view prefix, const std::stop_token& token) {
    platform::checkCancellation(token);
    // The bridge gives a system error as its negated number.
    for (const int storage : {ENOSPC, EDQUOT, EFBIG, EIO, EROFS}) {
        if (code == -storage) {
            throw std::system_error(storage, std::generic_category());
        }
    }
    checkBridgeResult(code, prefix, token);
}

void checkBridgeResult(std::int32_t code, std::string_view prefix, const std::stop_token& token) {
    platform::checkCancellation(token);
    if (code < 0) {
        throw FFmpegMediaError(ffmpegErrorMessage(code, prefix));
    }
}

} // namespace corvane
