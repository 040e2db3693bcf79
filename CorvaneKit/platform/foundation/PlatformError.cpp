/*
 * Maps each PlatformError code to its fixed user-facing sentence and passes that sentence to
 * std::runtime_error, so what() returns it while code() keeps the enum for callers that branch on
 * the kind of failure.
 */
#include "CorvaneKit/platform/foundation/PlatformError.h"

namespace corvane::platform {
namespace {

const char* messageFor(PlatformError::Code code) {
    switch (code) {
    case PlatformError::Code::fileReadUnknown:
        return "The file couldn’t be opened.";
    case PlatformError::Code::fileWriteUnknown:
        return "The file couldn’t be saved.";
    case PlatformError::Code::fileReadCorruptFile:
        return "The file couldn’t be opened because it isn’t in the correct format.";
    case PlatformError::Code::coderReadCorrupt:
        return "The data couldn’t be read because it isn’t in the correct format.";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer,
    // which then gets the generic open message.
    return "The file couldn’t be opened.";
}

} // namespace

PlatformError::PlatformError(Code code) : std::runtime_error(messageFor(code)), code_(code) {}

} // namespace corvane::platform
