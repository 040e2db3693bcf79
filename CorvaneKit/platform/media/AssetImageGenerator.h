#pragma once

#include "CorvaneKit/platform/foundation/RGBAImage.h"
#include "CorvaneKit/platform/media/Asset.h"
#include "CorvaneKit/platform/media/PictureRenderer.h"

#include <memory>
#include <stop_token>

namespace corvane::platform {

// Draws pictures of an asset's first video track.
class AssetImageGenerator {
public:
    explicit AssetImageGenerator(std::shared_ptr<const Asset> asset);

    // Turn the picture by the track's preferred transform (quarter turns).
    bool appliesPreferredTrackTransform = false;
    // The picture fits this box, never enlarged; a side that is not positive
    // sets no limit.
    Size maximumSize;
    // Draws PQ and HLG frames into SDR; without one they are drawn as SDR.
    HDRPictureToneMapper toneMapper;

    // The frame shown at `time` (the last frame when the time is past it).
    // Blocks. Throws PlatformError (fileReadUnknown when the file cannot be
    // read or has no video, coderReadCorrupt when it cannot be decoded or
    // drawn) and CancellationError when the token is stopped.
    std::shared_ptr<const RGBAImage> image(MediaTime time, std::stop_token token) const;

private:
    std::shared_ptr<const Asset> asset_;
};

} // namespace corvane::platform
