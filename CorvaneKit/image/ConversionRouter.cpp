#include "CorvaneKit/image/ConversionRouter.h"

#include "CorvaneKit/core/CorvaneError.h"

#include <string>

namespace corvane {

const ConversionBackend& ConversionRouter::backend(std::string_view typeIdentifier) const {
    // WebP is asked first, so it never reaches the image library's writer.
    if (webP.supports(typeIdentifier)) {
        return webP;
    }
    if (imageIO.supports(typeIdentifier)) {
        return imageIO;
    }
    throw CorvaneError::unsupportedOutput(std::string(typeIdentifier));
}

} // namespace corvane
