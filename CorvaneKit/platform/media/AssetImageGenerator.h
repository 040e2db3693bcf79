#pragma once

#include "CorvaneKit/platform/foundation/RGBAImage.h"
#include "CorvaneKit/platform/media/Asset.h"
#include "CorvaneKit/platform/media/MediaTime.h"
#include "CorvaneKit/platform/media/PictureRenderer.h"
#include "CorvaneKit/platform/media/SampleBuffer.h"

#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace corvane::platform {

// One result of AssetImageGenerator::images.
struct GeneratedImage {
    MediaTime requestedTime;
    // Null when no picture could be drawn for the time.
    std::shared_ptr<const RGBAImage> image;
};

// Draws pictures of an asset's first video track, either of the exact frame
// shown at the time asked for or, where the tolerances allow, of a nearby key
// frame, which decodes on its own and so costs one frame instead of every
// frame since the key frame before.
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
    // How far before and after the time asked for the picture may be shown.
    // Within them the key frame nearest to the time is drawn (of the last one
    // at or before the time and the first one after it; the earlier when both
    // are as near); without a key frame within them, the exact frame. Positive
    // infinity, the default, always takes the nearest key frame; zero always
    // the exact frame. A time that is not numeric counts as zero.
    MediaTime requestedTimeToleranceBefore = MediaTime::positiveInfinity();
    MediaTime requestedTimeToleranceAfter = MediaTime::positiveInfinity();

    // The picture for `time` within the tolerances: without a key frame
    // within them, the frame shown at the time (the last frame when the time
    // is past it). Blocks. Throws PlatformError (fileReadUnknown when the file
    // cannot be read or has no video, coderReadCorrupt when it cannot be
    // decoded or drawn) and CancellationError when the token is stopped.
    std::shared_ptr<const RGBAImage> image(MediaTime time, std::stop_token token) const;

    // The picture for each time within the tolerances, one result per time in
    // the order asked. Key frames are drawn first, one at a time; the times
    // left for exact frames are decoded in one forward pass in time order
    // (jumping across long gaps). The file stays open for the next call,
    // except after a failed or stopped one; calls run one at a time. A time
    // not numeric, or without a key frame within its tolerances and before the
    // first frame, or whose frame cannot be drawn gets a result without a
    // picture; a time past the end gets the last frame (the last key frame
    // with unlimited tolerances). Blocks. Throws PlatformError fileReadUnknown
    // when the file cannot be read or has no video, CancellationError when the
    // token is stopped.
    std::vector<GeneratedImage> images(const std::vector<MediaTime>& times,
                                       std::stop_token token) const;

private:
    struct Opened;
    Opened open(const std::stop_token& token) const;
    // The key frame the tolerances allow for the time, or null when the exact
    // frame is to be decoded. Leaves the handle to be sought before reading.
    std::shared_ptr<const SampleBuffer> keyFrame(const Opened& opened, double seconds,
                                                 const std::stop_token& token) const;
    // Gives each time in `order` (indexes into `results`, by time) the frame
    // shown at it, in one forward pass.
    void decodeExactFrames(Opened& opened, const std::vector<std::size_t>& order,
                           std::vector<GeneratedImage>& results,
                           const std::stop_token& token) const;
    std::shared_ptr<const RGBAImage> render(const PixelBuffer& pixels,
                                            const AssetTrack& track) const;

    std::shared_ptr<const Asset> asset_;
    // --- under lock_: the file opened by images(), kept for the next call.
    mutable std::mutex lock_;
    mutable std::shared_ptr<Opened> kept_;
};

} // namespace corvane::platform
