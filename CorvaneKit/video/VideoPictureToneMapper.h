#pragma once

#include "CorvaneKit/platform/media/PictureRenderer.h"

namespace corvane {

// The image side's PQ/HLG tone mapping, for the pictures the video readers
// and the media engine's image generator draw: a video's poster, strip and
// frames look like its converted stills.
const platform::HDRPictureToneMapper& videoPictureToneMapper();

} // namespace corvane
