#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvane {

// The error every failure of the FFmpeg bridge becomes; what() is the whole
// text shown to the user.
class FFmpegMediaError : public std::runtime_error {
public:
    explicit FFmpegMediaError(const std::string& message) : std::runtime_error(message) {}

    std::string message() const { return what(); }
};

// prefix + ": " + the text of a bridge code + ".". The bridge's own codes
// -78 and -89 read "Function not implemented" and "Operation canceled" on
// every host, and a rotation Matroska cannot store says so and suggests MP4 or
// MOV; any other code gets FFmpeg's text, with invalid UTF-8 shown as
// U+FFFD replacement characters.
std::string ffmpegErrorMessage(std::int32_t code, std::string_view prefix);

// A text the bridge wrote into a buffer: the bytes up to the first zero byte
// (all of them when there is none), decoded as UTF-8 with each invalid
// sequence replaced by U+FFFD, never dropped.
std::string textFromBridgeBuffer(std::span<const char> buffer);

// What a library caller does right after a bridge call returns: when its task
// was cancelled, throws the platform's CancellationError (whatever the code,
// so a cancelled operation never shows FFmpeg's text); otherwise throws
// FFmpegMediaError with ffmpegErrorMessage(code, prefix) for a negative code.
void checkBridgeResult(std::int32_t code, std::string_view prefix, const std::stop_token& token);

// checkBridgeResult for a bridge call that writes a file, whose prefix
// speaks of the container: the file system's refusal to store the file (a
// full disk or quota, a file too large, a read-only or failing disk) says
// nothing about the container, so it is thrown as std::system_error with the
// system's own text ("No space left on device").
void checkWriteResult(std::int32_t code, std::string_view prefix, const std::stop_token& token);

} // namespace corvane
