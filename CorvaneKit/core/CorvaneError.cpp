/*
 * Builds each error's fixed user-facing message and keeps it with the case, path and text it came
 * from. Every static factory goes through the private constructor. The constructor computes the
 * message from the case once and hands it to std::runtime_error, so what() never changes
 * afterwards. naming() makes a fresh error through the same constructor rather than editing an
 * existing one.
 */
#include "CorvaneKit/core/CorvaneError.h"

#include "CorvaneKit/platform/foundation/FilePath.h"

#include <utility>

namespace corvane {
namespace {

using Case = CorvaneError::Case;

// Most cases show only the last path component. The output-folder and access cases show the whole
// path. unsupportedOutput shows the text, and cancelled uses neither.
std::string messageFor(Case errorCase, const std::filesystem::path& url, const std::string& text) {
    const std::string name = platform::lastPathComponent(url);
    switch (errorCase) {
    case Case::unsupportedImage:
        return "Unsupported image: " + name;
    case Case::unsupportedOutput:
        return "This computer cannot write " + text + ".";
    case Case::cannotCreateSource:
        return "Could not open " + name + ".";
    case Case::cannotCreateDestination:
        return "Could not prepare " + name + ".";
    case Case::cannotDecode:
        return "Could not decode " + name + ".";
    case Case::cannotFinalize:
        return "Encoding failed for " + name + ".";
    case Case::invalidDimensions:
        return "Invalid dimensions in " + name + ".";
    case Case::cannotCreateOutputDirectory:
        return "Could not create " + platform::urlPathString(url) +
               ". Grant access to its parent folder.";
    case Case::cannotCommit:
        return "Could not save " + name + ".";
    case Case::sandboxAccessRequired:
        return "PlumoxEdit needs access to " + platform::urlPathString(url) + ".";
    case Case::webPEncodingFailed:
        return "WebP encoding failed for " + name + ".";
    case Case::unsupportedVideo:
        return "Unsupported video: " + name;
    case Case::losslessTrimUnsupported:
        return name + " cannot be trimmed losslessly in this container.";
    case Case::invalidTrimRange:
        return "Choose a valid start and end time for " + name + ".";
    case Case::videoEncodingUnsupported:
        // The reason is appended as given: a file a.mov with reason R reads "Cannot encode a.mov.
        // R".
        return "Cannot encode " + name + ". " + text;
    case Case::invalidVideoOutput:
        return "The media engine created an invalid video output at " + name + ".";
    case Case::cancelled:
        return "Conversion cancelled.";
    }
    // Reached only for a value outside the listed cases, which yields an empty message.
    return {};
}

} // namespace

// The base is built first, from the parameters, before they are moved into url_ and text_. Moving
// them earlier would hand messageFor empty values.
CorvaneError::CorvaneError(Case errorCase, std::filesystem::path url, std::string text)
    : std::runtime_error(messageFor(errorCase, url, text)), case_(errorCase), url_(std::move(url)),
      text_(std::move(text)) {}

CorvaneError CorvaneError::naming(std::filesystem::path file) const {
    // unsupportedOutput and cancelled carry no path, so the error is copied unchanged.
    if (url_.empty()) {
        return *this;
    }
    // Goes back through the constructor so the message names the new file: a cannotDecode on a
    // hidden temporary becomes "Could not decode photo.png." for photo.png.
    return {case_, std::move(file), text_};
}

CorvaneError CorvaneError::unsupportedImage(std::filesystem::path file) {
    // Each factory fixes which of path and text its case fills; the other stays empty, as url()
    // and text() promise.
    return {Case::unsupportedImage, std::move(file), {}};
}
CorvaneError CorvaneError::unsupportedOutput(std::string typeIdentifier) {
    return {Case::unsupportedOutput, {}, std::move(typeIdentifier)};
}
CorvaneError CorvaneError::cannotCreateSource(std::filesystem::path file) {
    return {Case::cannotCreateSource, std::move(file), {}};
}
CorvaneError CorvaneError::cannotCreateDestination(std::filesystem::path file) {
    return {Case::cannotCreateDestination, std::move(file), {}};
}
CorvaneError CorvaneError::cannotDecode(std::filesystem::path file) {
    return {Case::cannotDecode, std::move(file), {}};
}
CorvaneError CorvaneError::cannotFinalize(std::filesystem::path file) {
    return {Case::cannotFinalize, std::move(file), {}};
}
CorvaneError CorvaneError::invalidDimensions(std::filesystem::path file) {
    return {Case::invalidDimensions, std::move(file), {}};
}
CorvaneError CorvaneError::cannotCreateOutputDirectory(std::filesystem::path folder) {
    return {Case::cannotCreateOutputDirectory, std::move(folder), {}};
}
CorvaneError CorvaneError::cannotCommit(std::filesystem::path file) {
    return {Case::cannotCommit, std::move(file), {}};
}
CorvaneError CorvaneError::sandboxAccessRequired(std::filesystem::path folder) {
    return {Case::sandboxAccessRequired, std::move(folder), {}};
}
CorvaneError CorvaneError::webPEncodingFailed(std::filesystem::path file) {
    return {Case::webPEncodingFailed, std::move(file), {}};
}
CorvaneError CorvaneError::unsupportedVideo(std::filesystem::path file) {
    return {Case::unsupportedVideo, std::move(file), {}};
}
CorvaneError CorvaneError::losslessTrimUnsupported(std::filesystem::path file) {
    return {Case::losslessTrimUnsupported, std::move(file), {}};
}
CorvaneError CorvaneError::invalidTrimRange(std::filesystem::path file) {
    return {Case::invalidTrimRange, std::move(file), {}};
}
CorvaneError CorvaneError::videoEncodingUnsupported(std::filesystem::path file,
                                                    std::string reason) {
    return {Case::videoEncodingUnsupported, std::move(file), std::move(reason)};
}
CorvaneError CorvaneError::invalidVideoOutput(std::filesystem::path file) {
    return {Case::invalidVideoOutput, std::move(file), {}};
}
// Carries neither path nor text, so naming() returns it as it is.
CorvaneError CorvaneError::cancelled() {
    return {Case::cancelled, {}, {}};
}

} // namespace corvane
