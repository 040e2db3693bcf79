#include "CorvaneKit/ffshim/ffshim_writer_input.h"

#include <cstdio>
#include <exception>

namespace {

void report(char* buffer, std::size_t size, const char* message) {
    if (buffer != nullptr && size > 0) {
        std::snprintf(buffer, size, "%s", message);
    }
}

} // namespace

std::unique_ptr<corvane::platform::AssetWriterInput>
ffshim_make_writer_input(corvane::platform::AssetWriter* writer,
                         corvane::platform::MediaType mediaType,
                         const corvane::platform::OutputSettings* settings,
                         const std::optional<corvane::platform::FormatDescription>& hint,
                         char* errorBuffer, std::size_t size) noexcept {
    try {
        if (writer == nullptr || settings == nullptr || !writer->canApply(*settings, mediaType)) {
            report(errorBuffer, size, "The output format does not support these encoder settings.");
            return nullptr;
        }
        return writer->makeInput(mediaType, *settings, hint);
    } catch (const std::exception& refusal) {
        const char* reason = refusal.what();
        report(errorBuffer, size,
               reason != nullptr && *reason != 0 ? reason : "Invalid encoder settings");
    } catch (...) {
        report(errorBuffer, size, "Invalid encoder settings");
    }
    return nullptr;
}
