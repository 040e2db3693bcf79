#include "CorvaneKit/platform/media/AssetImageGenerator.h"

#include "CorvaneKit/ffshim/ffshim_key_picture.h"
#include "CorvaneKit/ffshim/ffshim_media.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace corvane::platform {
namespace {

// Times further apart than this are reached by a seek rather than by decoding
// every frame between; the seek lands on the key frame before the time, so
// the frames found are the same.
constexpr double jumpDistance = 3.0;
// A frame shown this little after a time still counts as shown at it: times
// come back from microsecond media times.
constexpr double shownTolerance = 0.000001;
constexpr int maximumFailuresInARow = 32;

struct FlagFree {
    void operator()(ffshim_cancel_flag* flag) const noexcept { ffshim_free(flag); }
};

[[noreturn]] void failWith(PlatformError::Code code) {
    throw PlatformError(code);
}

double toleranceSeconds(const MediaTime& tolerance) {
    if (tolerance.isPositiveInfinity()) {
        return std::numeric_limits<double>::infinity();
    }
    return tolerance.isNumeric() ? std::max(tolerance.seconds(), 0.0) : 0.0;
}

} // namespace

struct AssetImageGenerator::Opened {
    AssetTrack track;
    std::unique_ptr<ffshim_cancel_flag, FlagFree> flag;
    ffshim_media_ptr media;
};

AssetImageGenerator::AssetImageGenerator(std::shared_ptr<const Asset> asset)
    : asset_(std::move(asset)) {}

AssetImageGenerator::Opened AssetImageGenerator::open(const std::stop_token& token) const {
    checkCancellation(token);
    const std::vector<AssetTrack> videos = asset_->tracks(MediaType::video);
    if (videos.empty()) {
        failWith(PlatformError::Code::fileReadUnknown);
    }
    Opened opened{videos.front(), {}, {}};
    opened.flag.reset(ffshim_cancel_flag_create());
    if (!opened.flag) {
        failWith(PlatformError::Code::fileReadUnknown);
    }
    ffshim_media_options options;
    options.decodeAudio = false;
    options.containers = FFSHIM_CONTAINERS_QUICKTIME;
    options.videoStream = opened.track.trackID;
    std::int32_t error = 0;
    opened.media.reset(
        ffshim_media_open_with(asset_->url().c_str(), options, opened.flag.get(), &error));
    checkCancellation(token);
    if (!opened.media) {
        failWith(PlatformError::Code::fileReadUnknown);
    }
    return opened;
}

std::shared_ptr<const RGBAImage> AssetImageGenerator::image(MediaTime time,
                                                            std::stop_token token) const {
    const Opened opened = open(token);
    const std::stop_callback stop(token,
                                  [raw = opened.flag.get()] { ffshim_cancel_flag_set(raw); });
    const double target = time.isNumeric() ? std::max(time.seconds(), 0.0) : 0.0;
    if (const std::shared_ptr<const SampleBuffer> key = keyFrame(opened, target, token)) {
        if (std::shared_ptr<const RGBAImage> picture = render(*key->imageBuffer, opened.track)) {
            return picture;
        }
    }
    if (ffshim_media_seek(opened.media.get(), target) < 0) {
        checkCancellation(token);
        failWith(PlatformError::Code::fileReadUnknown);
    }
    std::shared_ptr<const PixelBuffer> shown;
    for (;;) {
        std::int32_t error = 0;
        const std::shared_ptr<const SampleBuffer> sample =
            ffshim_media_next_sample(opened.media.get(), &error);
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
    std::shared_ptr<const RGBAImage> picture = render(*shown, opened.track);
    if (!picture) {
        failWith(PlatformError::Code::coderReadCorrupt);
    }
    return picture;
}

std::shared_ptr<const SampleBuffer>
AssetImageGenerator::keyFrame(const Opened& opened, double seconds,
                              const std::stop_token& token) const {
    const double before = toleranceSeconds(requestedTimeToleranceBefore);
    const double after = toleranceSeconds(requestedTimeToleranceAfter);
    if (before == 0 && after == 0) {
        return nullptr;
    }
    std::int32_t error = 0;
    const std::shared_ptr<const SampleBuffer> sample =
        ffshim_media_key_picture(opened.media.get(), seconds, before, after, &error);
    checkCancellation(token);
    // Without a key frame, or when it cannot be read, the exact frame is
    // decoded instead; that pass reports what is wrong with the file.
    return sample && sample->imageBuffer ? sample : nullptr;
}

std::vector<GeneratedImage> AssetImageGenerator::images(const std::vector<MediaTime>& times,
                                                        std::stop_token token) const {
    std::vector<GeneratedImage> results;
    results.reserve(times.size());
    std::vector<std::size_t> order;
    for (std::size_t index = 0; index < times.size(); ++index) {
        results.push_back({times[index], nullptr});
        if (times[index].isNumeric()) {
            order.push_back(index);
        }
    }
    if (order.empty()) {
        return results;
    }
    const auto secondsOf = [&times](std::size_t index) {
        return std::max(times[index].seconds(), 0.0);
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t lhs, std::size_t rhs) {
        return secondsOf(lhs) < secondsOf(rhs);
    });
    const std::lock_guard lock(lock_);
    if (kept_ && ffshim_cancel_flag_is_set(kept_->flag.get())) {
        kept_.reset();
    }
    if (!kept_) {
        kept_ = std::make_shared<Opened>(open(token));
    }
    // A stopped call leaves the handle's cancel flag set, and any failure
    // may leave it anywhere: only a call that ends well keeps it.
    std::shared_ptr<Opened> opened = std::move(kept_);
    const std::stop_callback stop(token,
                                  [raw = opened->flag.get()] { ffshim_cancel_flag_set(raw); });
    std::vector<std::size_t> exact;
    // Neighbouring times often fall back on the same key frame: it is drawn once.
    std::shared_ptr<const SampleBuffer> lastKey;
    std::shared_ptr<const RGBAImage> lastKeyPicture;
    for (const std::size_t index : order) {
        const std::shared_ptr<const SampleBuffer> key = keyFrame(*opened, secondsOf(index), token);
        if (!key) {
            exact.push_back(index);
            continue;
        }
        if (!lastKey || key->presentationTime() != lastKey->presentationTime()) {
            lastKey = key;
            lastKeyPicture = render(*key->imageBuffer, opened->track);
        }
        results[index].image = lastKeyPicture;
    }
    if (!exact.empty()) {
        decodeExactFrames(*opened, exact, results, token);
    }
    kept_ = std::move(opened);
    return results;
}

void AssetImageGenerator::decodeExactFrames(Opened& opened, const std::vector<std::size_t>& order,
                                            std::vector<GeneratedImage>& results,
                                            const std::stop_token& token) const {
    const auto secondsOf = [&results](std::size_t index) {
        return std::max(results[index].requestedTime.seconds(), 0.0);
    };
    ffshim_media* media = opened.media.get();
    const auto seekTo = [&](double seconds) {
        const int sought = ffshim_media_seek(media, seconds);
        checkCancellation(token);
        if (sought < 0) {
            failWith(PlatformError::Code::fileReadUnknown);
        }
    };
    seekTo(secondsOf(order.front()));

    std::shared_ptr<const PixelBuffer> previous;
    std::shared_ptr<const RGBAImage> previousPicture;
    const auto give = [&](std::size_t index) {
        if (!previous) {
            return;
        }
        if (!previousPicture) {
            previousPicture = render(*previous, opened.track);
        }
        results[index].image = previousPicture;
    };
    std::size_t next = 0;
    // A time jumped to once is decoded to, never jumped to again.
    std::size_t jumpedTo = order.size();
    int failuresInARow = 0;
    for (;;) {
        std::int32_t error = 0;
        const std::shared_ptr<const SampleBuffer> sample = ffshim_media_next_sample(media, &error);
        checkCancellation(token);
        if (error < 0) {
            // The handle stays usable: a broken frame costs only its own
            // picture, unless nothing decodes any more.
            if (++failuresInARow == maximumFailuresInARow) {
                break;
            }
            continue;
        }
        failuresInARow = 0;
        if (!sample) {
            break;
        }
        if (!sample->imageBuffer) {
            continue;
        }
        const double shown = sample->presentationTime().seconds();
        while (next < order.size() && secondsOf(order[next]) < shown - shownTolerance) {
            give(order[next++]);
        }
        if (next == order.size()) {
            return;
        }
        previous = sample->imageBuffer;
        previousPicture.reset();
        if (secondsOf(order[next]) - shown > jumpDistance && jumpedTo != next) {
            jumpedTo = next;
            seekTo(secondsOf(order[next]));
        }
    }
    while (next < order.size()) {
        give(order[next++]);
    }
}

std::shared_ptr<const RGBAImage> AssetImageGenerator::render(const PixelBuffer& pixels,
                                                             const AssetTrack& track) const {
    PictureGeometry geometry;
    // The stored width stretched as the track's natural width says.
    const double aspect = track.naturalSize.width / std::max(1.0, track.naturalSize.height);
    geometry.displayWidth = static_cast<std::int32_t>(std::lround(pixels.height() * aspect));
    geometry.displayHeight = pixels.height();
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
    return renderPicture(pixels, geometry, toneMapper);
}

} // namespace corvane::platform
