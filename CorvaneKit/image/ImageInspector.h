#pragma once

#include "CorvaneKit/core/ImageDescriptor.h"
#include "CorvaneKit/platform/foundation/Data.h"
#include "CorvaneKit/platform/imageio/ImageSource.h"

#include <cstdint>
#include <filesystem>

namespace corvane {

// Reads what the rest of the engine needs to know about an image file from
// its headers alone, and renders the small PNG thumbnail of the library grid.
// Stateless; every operation may run on any thread at once.
class ImageInspector {
public:
    ImageInspector() = delete;

    // Throws CorvaneError: unsupportedImage when the file cannot be opened,
    // cannotCreateSource when it holds no readable image, invalidDimensions
    // when the first image has no usable size (or claims more pixels than
    // anything we would decode).
    static ImageDescriptor inspect(const std::filesystem::path& url);

    // PNG of the first image, upright, its longer side at most maxPixelSize,
    // never enlarged. A PQ or HLG source is tone-mapped into SDR exactly as a
    // conversion to SDR does it. Throws CorvaneError: cannotCreateSource,
    // cannotDecode, cannotFinalize.
    static platform::Data thumbnail(const std::filesystem::path& url, std::int64_t maxPixelSize);

    // True when the source shows a PQ or HLG transfer or carries a gain map.
    // Never fails: false when it cannot tell.
    static bool isHDR(const platform::ImageSource& source);
};

} // namespace corvane
