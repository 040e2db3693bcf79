#pragma once

#include "CorvaneKit/platform/foundation/Data.h"
#include "CorvaneKit/platform/foundation/RGBAImage.h"

#include <optional>

namespace corvane::platform {

// The picture as PNG bytes (8-bit sRGB with alpha); nothing when the image
// is empty or the encoder fails. Any thread.
std::optional<Data> encodePNG(const RGBAImage& image);

} // namespace corvane::platform
