#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace corvane {

// The library's error for the image and the video side. Each case carries what
// the user needs to recognise the failure and has one fixed English message,
// which is what() and what the application shows. Messages name files by
// their last path component; only the two folder cases show the whole path.
// File names on Linux may not be UTF-8: messages keep the bytes as they are.
class CorvaneError : public std::runtime_error {
public:
    enum class Case {
        unsupportedImage,
        unsupportedOutput,
        cannotCreateSource,
        cannotCreateDestination,
        cannotDecode,
        cannotFinalize,
        invalidDimensions,
        cannotCreateOutputDirectory,
        cannotCommit,
        sandboxAccessRequired,
        webPEncodingFailed,
        unsupportedVideo,
        losslessTrimUnsupported,
        invalidTrimRange,
        videoEncodingUnsupported,
        invalidVideoOutput,
        // Counts as a failure, unlike platform::CancellationError; no library
        // operation raises it.
        cancelled,
    };

    static CorvaneError unsupportedImage(std::filesystem::path file);
    static CorvaneError unsupportedOutput(std::string typeIdentifier);
    static CorvaneError cannotCreateSource(std::filesystem::path file);
    static CorvaneError cannotCreateDestination(std::filesystem::path file);
    static CorvaneError cannotDecode(std::filesystem::path file);
    static CorvaneError cannotFinalize(std::filesystem::path file);
    static CorvaneError invalidDimensions(std::filesystem::path file);
    static CorvaneError cannotCreateOutputDirectory(std::filesystem::path folder);
    static CorvaneError cannotCommit(std::filesystem::path file);
    static CorvaneError sandboxAccessRequired(std::filesystem::path folder);
    static CorvaneError webPEncodingFailed(std::filesystem::path file);
    static CorvaneError unsupportedVideo(std::filesystem::path file);
    static CorvaneError losslessTrimUnsupported(std::filesystem::path file);
    static CorvaneError invalidTrimRange(std::filesystem::path file);
    static CorvaneError videoEncodingUnsupported(std::filesystem::path file, std::string reason);
    static CorvaneError invalidVideoOutput(std::filesystem::path file);
    static CorvaneError cancelled();

    Case errorCase() const noexcept { return case_; }
    // The file or folder of the case; empty for unsupportedOutput and cancelled.
    const std::filesystem::path& url() const noexcept { return url_; }
    // The type identifier (unsupportedOutput) or the reason
    // (videoEncodingUnsupported); empty otherwise.
    const std::string& text() const noexcept { return text_; }
    // The user-facing message; the same as what().
    std::string message() const { return what(); }
    // The same case and text about another file (a step that read a hidden
    // temporary file reports the file the user chose instead).
    CorvaneError naming(std::filesystem::path file) const;

private:
    CorvaneError(Case errorCase, std::filesystem::path url, std::string text);

    Case case_;
    std::filesystem::path url_;
    std::string text_;
};

} // namespace corvane
