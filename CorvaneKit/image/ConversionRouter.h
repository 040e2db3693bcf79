#pragma once

#include "CorvaneKit/image/ImageIOBackend.h"
#include "CorvaneKit/image/WebPBackend.h"

#include <string_view>

namespace corvane {

// Picks the encoder for an output type. Built once from the types the image
// library reported as writable then; it never changes afterwards, so any
// number of threads may route through it at once.
struct ConversionRouter {
    ImageIOBackend imageIO; // its nativeDestinations are the writable types
    WebPBackend webP;

    // WebP always goes to `webP`, even where the image library could write
    // it too; any other type that `imageIO` can write (including
    // "public.avif" when only "org.aomedia.avif" is listed) goes there.
    // Identifiers compare exactly. Throws CorvaneError::unsupportedOutput
    // carrying the identifier unchanged for anything else. The backend
    // returned is one of this router's members.
    const ConversionBackend& backend(std::string_view typeIdentifier) const;
};

} // namespace corvane
