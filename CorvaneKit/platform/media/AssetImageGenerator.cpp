#include "CorvaneKit/platform/media/AssetImageGenerator.h"

#include "CorvaneKit/ffshim/ffshim_media.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"

#include <algorithm>
#include <cmath>

namespace corvane::platform {
namespace {

struct FlagFree {
    void operator()(ffshim_cancel_flag* flag) const noexcept { ffshim_free(flag); }
};

[[noreturn]] void failWith(PlatformError::Code code) {
    throw PlatformError(code);
}

} // namespace

AssetImageGenerator::AssetImageGenerator(std::shared_ptr<const Asset> asset)
    : asset_(std::move(asset)) {}

std::shared_ptr<const RGBAImage> AssetImageGenerator::image(MediaTime time,
                                                            std::stop_token token) const {
    checkCancellation(token);
    const std::vector<AssetTrack> videos = asset_->tracks(MediaType::video);
    if (videos.empty()) {
        failWith(PlatformError::Code::fileReadUnknown);
    }
    const AssetTrack& track = videos.front();
    const std::unique_ptr<ffshim_cancel_flag, FlagFree> flag(ffshim_cancel_flag_create());
    if (!flag) {
        failWith(PlatformError::Code::fileReadUnknown);
    }
    const std::stop_callback stop(token, [raw = flag.get()] { ffshim_cancel_flag_set(raw); });
    ffshim_media_options options;
    options.decodeAudio = false;
    options.containers = FFSHIM_CONTAINERS_QUICKTIME;
    options.videoStream = track.trackID;
    std::int32_t error = 0;
    const ffshim_media_ptr media(
        ffshim_media_open_with(asset_->url().c_str(), options, flag.get(), &error));
    checkCancellation(token);
    if (!media) {
        failWith(PlatformError::Code::fileReadUnknown);
    }
    const double target = time.isNumeric() ? std::max(time.seconds(), 0.0) : 0.0;
    if (ffshim_media_seek(media.get(), target) < 0) {
        checkCancellation(token);
        failWith(PlatformError::Code::fileReadUnknown);
    }
    std::shared_ptr<const PixelBuffer> shown;
    for (;;) {
        const std::shared_ptr<const SampleBuffer> sample =
            ffshim_media_next_sample(media.get(), &error);
        checkCancellation(token);
        if (error < 0) {
            failWith(PlatformError::Code::coderReadCorrupt);
        }
        if (!sample) {
            break;
        }
        if (!sample->imageBuffer) {
            continue;
        }
        if (sample->presentationTime().seconds() > target && shown) {
            break;
        }
        shown = sample->imageBuffer;
        if ((sample->presentationTime() + sample->duration()).seconds() > target) {
            break;
        }
    }
    if (!shown) {
        failWith(PlatformError::Code::coderReadCorrupt);
    }
    PictureGeometry geometry;
    // The stored width stretched as the track's natural width says.
    const double aspect = track.naturalSize.width / std::max(1.0, track.naturalSize.height);
    geometry.displayWidth = static_cast<std::int32_t>(std::lround(shown->height() * aspect));
    geometry.displayHeight = shown->height();
    if (appliesPreferredTrackTransform) {
        geometry.rotationDegrees = track.preferredTransform.rotationDegrees();
    }
    const bool sideways = std::lround(geometry.rotationDegrees / 90.0) % 2 != 0;
    const double boxWidth = sideways ? maximumSize.height : maximumSize.width;
    const double boxHeight = sideways ? maximumSize.width : maximumSize.height;
    // Fitting the box is fitting the larger side to the box's matching side.
    double limit = 0;
    if (boxWidth > 0 && boxHeight > 0) {
        const double scale =
            std::min(boxWidth / geometry.displayWidth, boxHeight / geometry.displayHeight);
        limit = scale * std::max(geometry.displayWidth, geometry.displayHeight);
    }
    geometry.maximumDimension = limit;
    std::shared_ptr<const RGBAImage> picture = renderPicture(*shown, geometry, toneMapper);
    if (!picture) {
        failWith(PlatformError::Code::coderReadCorrupt);
    }
    return picture;
}

} // namespace corvane::platform
