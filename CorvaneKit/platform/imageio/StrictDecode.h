#pragma once

// Private helper of platform/imageio; never included outside this folder.

#include "CorvaneKit/platform/imageio/DecodedImage.h"

#include <string>
#include <string_view>

namespace corvane::platform::strictdecode {

// Loaders that read by path get the already open descriptor's path, so the
// file is the one opened and its name is never parsed for libvips options.
std::string descriptorPath(int fd);

// The first image of the open file `fd`, which `loader` (a loader family such
// as "jpegload") recognised, decoded into memory upright, its longer side at
// most `box` and never enlarged. Formats that can shrink while decoding do,
// to no less than the box. `header` is that image as opened, pixels untouched.
// 8-bit images come out as 8-bit RGB or grey (CMYK turned into sRGB); 16-bit
// ones keep their depth and their pixels' colour space.
//
// Pixel data that is cut short or damaged fails the decode instead of being
// filled in with grey. Null on any failure; libvips' error text is cleared.
VipsImagePtr decodeUpright(int fd, std::string_view loader, _VipsImage* header, int box);

} // namespace corvane::platform::strictdecode
