#pragma once

// Private helper of platform/imageio; never included outside this folder.

#include "CorvaneKit/platform/imageio/DecodedImage.h"

namespace corvane::platform::jpeg2000 {

// The first codestream of the JPEG 2000 file (JP2 or raw codestream) open on
// `fd`, decoded whole in a single pass into memory: 8-bit or 16-bit grey or
// RGB, with alpha when the file has it and its ICC profile attached. It is
// decoded at the smallest resolution level whose longer side still reaches
// `box`, so a preview needs only a fraction of the work.
//
// libvips decodes such files region by region on one decoder, and the
// decoder cannot always serve a second region of an untiled image; libvips
// then keeps using it in that broken state and corrupts memory. One pass on
// a decoder used once avoids that. Null on any failure.
VipsImagePtr decodeWhole(int fd, int box);

} // namespace corvane::platform::jpeg2000
