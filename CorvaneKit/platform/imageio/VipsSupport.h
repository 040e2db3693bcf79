#pragma once

// Private helpers of platform/imageio; never included outside this folder.

#include "CorvaneKit/platform/foundation/DebugLog.h"
#include "CorvaneKit/platform/imageio/PixelImage.h"

#include <string>
#include <vips/vips.h>

namespace corvane::platform::vipsdetail {

// Drops libvips' pending error text after a failure this layer handles
// itself, keeping it in the debug log with the place that saw it.
inline void logAndClearVipsError(const char* where) noexcept {
    const char* buffer = vips_error_buffer();
    if (buffer != nullptr && *buffer != '\0' && debugLogEnabled()) {
        try {
            debugLog("imageio", std::string(where) + ": " + buffer);
        } catch (...) {
            // Out of memory while logging: the log is best effort.
        }
    }
    vips_error_clear();
}

// Throws ImageOperationError with `what` and libvips' pending error text,
// and clears that text so it never leaks into a later, unrelated failure.
[[noreturn]] inline void throwVipsError(const std::string& what) {
    std::string text = what;
    const char* buffer = vips_error_buffer();
    if (buffer != nullptr && *buffer != '\0') {
        text += ": ";
        text += buffer;
    }
    vips_error_clear();
    debugLog("imageio", text);
    throw ImageOperationError(text);
}

// Wraps the output of a libvips operation that returned `status`. `out` is
// taken by reference: it must be read after the operation has filled it, and
// argument evaluation order would not guarantee that for a copy.
inline PixelImage takeResult(int status, VipsImage*& out, const char* what) {
    if (status != 0 || out == nullptr) {
        if (out != nullptr) {
            g_object_unref(out);
        }
        throwVipsError(what);
    }
    return PixelImage::adopt(out);
}

} // namespace corvane::platform::vipsdetail
