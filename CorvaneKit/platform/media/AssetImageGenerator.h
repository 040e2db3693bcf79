#pragma once

#include "CorvaneKit/platform/foundation/RGBAImage.h"
#include "CorvaneKit/platform/media/Asset.h"
#include "CorvaneKit/platform/media/PictureRenderer.h"

#include <memory>
#include <stop_token>
#include <vector>

namespace corvane::platform {

// One result of AssetImageGenerator::images.
struct GeneratedImage {
    MediaTime requestedTime;
    // Null when no picture could be drawn for the time.
    std::shared_ptr<const RGBAImage> image;
};

// Draws pictures of an asset's first video track. Every picture is of the
// exact frame shown at the time asked for: there is no tolerance to trade for
// speed.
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

    // The frame shown at each time, one result per time in the order asked,
    // decoded in one forward pass over the times in time order (jumping across
    // long gaps). A time before the first frame, not numeric, or whose frame
    // cannot be drawn gets a result without a picture; a time past the end
    // gets the last frame. Blocks. Throws PlatformError fileReadUnknown when
    // the file cannot be read or has no video, CancellationError when the
    // token is stopped.
    std::vector<GeneratedImage> images(const std::vector<MediaTime>& times,
                                       std::stop_token token) const;

private:
    struct Opened;
    Opened open(const std::stop_token& token) const;
    std::shared_ptr<const RGBAImage> render(const PixelBuffer& pixels,
                                            const AssetTrack& track) const;

    std::shared_ptr<const Asset> asset_;
};

} // namespace corvane::platform
