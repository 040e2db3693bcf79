/*
 * Lists a video's real frames on demand and serves windows of them around a time. listWindow asks
 * the frame source, or a uniform grid, for the frames in a span around the time. It widens the
 * span fourfold, at most 15 times, until cutWindow can cut enough frames on each side or the span
 * covers the whole file. The last successful listing is cached, and later windows are cut from it
 * when it suffices. create() runs the same search at 0 and at the duration to fix the first and
 * last frames, which startTime and endTime use to snap trims to the file's ends.
 */
#include "CorvaneKit/video/VideoFrameNavigator.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/FFmpegFrameSources.h"
#include "CorvaneKit/video/MediaEngineFrameSources.h"
#include "CorvaneKit/video/VideoInspector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvane {
namespace {

// Used as the grid step and search unit only when the nominal frame rate is not finite and
// positive.
constexpr double defaultFrameDuration = 1.0 / 30;
// A millionth of a second of slack in frame-time comparisons, so a time a rounding error short of
// a frame's start still counts as inside that frame.
constexpr double timeTolerance = 0.000001;
// At 30 fps with no neighbours asked for, the first span is 2/30 s; after the fifteenth widening
// by 4 it is 4^15 times that, about 7.2e7 s.
constexpr int maximumWidenings = 15;
constexpr double widening = 4;

// The last frame that starts at or before the time (within the tolerance),
// or the first frame when none does.
std::size_t anchorIndex(const std::vector<VideoFrame>& frames, double time) {
    std::size_t anchor = 0;
    // Scans every frame so the last match wins. With frames at 0, 0.04 and 0.08 and a time of
    // 0.05, the anchor is index 1. For a time before every frame it stays 0.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].seconds <= time + timeTolerance) {
            anchor = i;
        }
    }
    return anchor;
}

// The window cut from a listing, or none when the listing cannot serve it:
// it must hold the time and enough frames on each side, unless it already
// reaches the start or the end of the file.
std::optional<VideoFrameWindow> cutWindow(const VideoFrameNavigator::Listing& listing, double time,
                                          std::size_t before, std::size_t after, double duration) {
    const auto& frames = listing.frames;
    // A listing that reaches the duration may serve the very end, which the half-open [lower,
    // upper) test alone would refuse once window() clamps a time to the duration.
    const bool reachesEnd = listing.upper >= duration;
    if (frames.empty() || listing.lower > time || !(time < listing.upper || reachesEnd)) {
        return std::nullopt;
    }
    const std::size_t anchor = anchorIndex(frames, time);
    // Too few frames before the anchor is accepted only when the listing starts at 0, where no
    // earlier frames exist; too few after is accepted only when the listing reaches the end.
    if (anchor < before && listing.lower != 0) {
        return std::nullopt;
    }
    if (frames.size() - 1 - anchor < after && !reachesEnd) {
        return std::nullopt;
    }
    // With before = 2, after = 2, anchor 1 of 10 frames and lower = 0, the window holds frames 0
    // to 3, and its anchor is 1.
    const std::size_t first = anchor >= before ? anchor - before : 0;
    const std::size_t last = std::min(anchor + after, frames.size() - 1);
    VideoFrameWindow window;
    window.frames.assign(frames.begin() + static_cast<std::ptrdiff_t>(first),
                         frames.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    window.anchor = anchor - first;
    return window;
}

} // namespace

// Defined only here, so code outside this file cannot build the Key the public constructor needs,
// while make_unique in create() can.
struct VideoFrameNavigator::Key {};

std::unique_ptr<VideoFrameNavigator> VideoFrameNavigator::open(const std::filesystem::path& url,
                                                               double duration,
                                                               double nominalFrameRate,
                                                               std::stop_token token) {
    if (!(std::isfinite(duration) && duration > 0)) {
        throw CorvaneError::unsupportedVideo(url);
    }
    // Chosen by extension alone: Matroska gets FFmpeg packets and pictures, and every other file
    // gets the media engine's sample cursor and asset pictures.
    if (VideoInspector::isMatroska(url)) {
        return create(url, duration, nominalFrameRate, FFmpegPacketFrameSource::open(url, token),
                      std::make_shared<FFmpegFramePictures>(url), token);
    }
    return create(url, duration, nominalFrameRate, SampleCursorFrameSource::make(url, token),
                  std::make_shared<AssetFramePictures>(url), token);
}

std::unique_ptr<VideoFrameNavigator>
VideoFrameNavigator::create(std::filesystem::path url, double duration, double nominalFrameRate,
                            std::shared_ptr<VideoFrameSource> source, std::stop_token token) {
    return create(std::move(url), duration, nominalFrameRate, std::move(source), nullptr,
                  std::move(token));
}

std::unique_ptr<VideoFrameNavigator>
VideoFrameNavigator::create(std::filesystem::path url, double duration, double nominalFrameRate,
                            std::shared_ptr<VideoFrameSource> source,
                            std::shared_ptr<VideoPictureSource> pictures, std::stop_token token) {
    if (!(std::isfinite(duration) && duration > 0)) {
        throw CorvaneError::unsupportedVideo(url);
    }
    const double frameDuration = std::isfinite(nominalFrameRate) && nominalFrameRate > 0
                                     ? 1 / nominalFrameRate
                                     : defaultFrameDuration;
    auto navigator = std::make_unique<VideoFrameNavigator>(Key{}, url, duration, frameDuration,
                                                           std::move(source));
    navigator->pictures_ = std::move(pictures);
    // A zero-frame window at 0 finds the frame that holds the start. cutWindow never returns a
    // window without its anchor, so frames[anchor] is in range.
    const auto first = navigator->listWindow(0, 0, 0, token);
    if (!first) {
        throw CorvaneError::unsupportedVideo(url);
    }
    navigator->firstFrame_ = first->window.frames[first->window.anchor];
    // At the duration, anchorIndex picks the last frame starting at or before the end, which is
    // the file's last frame.
    const auto last = navigator->listWindow(duration, 0, 0, token);
    if (!last) {
        throw CorvaneError::unsupportedVideo(url);
    }
    navigator->lastFrame_ = last->window.frames[last->window.anchor];
    return navigator;
}

VideoFrameNavigator::VideoFrameNavigator(const Key& /*key*/, std::filesystem::path url,
                                         double duration, double nominalFrameDuration,
                                         std::shared_ptr<VideoFrameSource> source)
    : url_(std::move(url)), duration_(duration), nominalFrameDuration_(nominalFrameDuration),
      source_(std::move(source)) {}

std::optional<VideoFrameWindow> VideoFrameNavigator::window(double time, std::size_t before,
                                                            std::size_t after,
                                                            std::stop_token token) {
    const std::lock_guard lock(lock_);
    // NaN becomes 0, and any other time is clamped into [0, duration], so a request past the end
    // gets the last frame's window.
    const double t = std::clamp(std::isnan(time) ? 0.0 : time, 0.0, duration_);
    if (cache_) {
        if (auto cut = cutWindow(*cache_, t, before, after, duration_)) {
            return cut;
        }
    }
    auto listed = listWindow(t, before, after, token);
    if (!listed) {
        return std::nullopt;
    }
    // The cache is replaced only by a listing that served a request; a failed search leaves the
    // previous listing in place.
    cache_ = std::move(listed->listing);
    return std::move(listed->window);
}

std::map<double, std::shared_ptr<const platform::RGBAImage>>
VideoFrameNavigator::thumbnails(const std::vector<VideoFrame>& frames, int maximumSize,
                                std::stop_token token) {
    // Returns before checking cancellation or taking picturesLock_.
    if (frames.empty()) {
        return {};
    }
    const std::lock_guard lock(picturesLock_);
    if (!pictures_) {
        return {};
    }
    platform::checkCancellation(token);
    return pictures_->pictures(frames, MaximumDimension{static_cast<double>(maximumSize)},
                               std::move(token));
}

double VideoFrameNavigator::startTime(const VideoFrame& frame) const {
    // A frame starting within the tolerance of the first frame snaps to 0, so a first frame at
    // 0.033 still trims from the very start.
    if (frame.seconds <= firstFrame_.seconds + timeTolerance) {
        return 0;
    }
    return std::clamp(frame.seconds, 0.0, duration_);
}

double VideoFrameNavigator::endTime(const VideoFrame& frame) const {
    // Likewise the last frame ends at the duration, whatever its own start plus length gives.
    if (frame.seconds >= lastFrame_.seconds - timeTolerance) {
        return duration_;
    }
    return std::clamp(frame.seconds + frame.duration, 0.0, duration_);
}

std::optional<VideoFrameNavigator::Listed>
VideoFrameNavigator::listWindow(double time, std::size_t before, std::size_t after,
                                const std::stop_token& token) {
    // The first span leaves room for the wider side plus two frames: at 25 fps with before 10 and
    // after 3 it is 12 × 0.04 = 0.48 s either side of the time.
    double span = nominalFrameDuration_ * static_cast<double>(std::max(before, after) + 2);
    for (int widenings = 0;; ++widenings) {
        platform::checkCancellation(token);
        const double lower = std::max(time - span, 0.0);
        const double upper = std::min(time + span, duration_);
        Listing listing{lower, upper,
                        listFrames(lower, std::max(upper, lower + timeTolerance), token)};
        if (auto window = cutWindow(listing, time, before, after, duration_)) {
            return Listed{std::move(*window), std::move(listing)};
        }
        // Stops after the fifteenth widening, or once the span already covers the whole file,
        // since a wider span would list nothing new.
        if (widenings == maximumWidenings || (lower == 0 && upper >= duration_)) {
            return std::nullopt;
        }
        span *= widening;
    }
}

std::vector<VideoFrame> VideoFrameNavigator::listFrames(double lower, double upper,
                                                        const std::stop_token& token) {
    std::vector<VideoFrame> listed =
        source_ ? source_->frames(lower, upper, token) : gridFrames(lower, upper);
    // Frames are clipped to the file; what lies wholly outside it goes.
    std::vector<VideoFrame> clipped;
    clipped.reserve(listed.size());
    for (const VideoFrame& frame : listed) {
        // A frame straddling 0 or the duration is cut to its inside part: a frame at -0.02 lasting
        // 0.04 becomes 0 to 0.02. Zero-length leftovers are dropped.
        const double start = std::max(frame.seconds, 0.0);
        const double end = std::min(frame.seconds + frame.duration, duration_);
        if (start < end) {
            clipped.push_back(VideoFrame{start, end - start, frame.isRandomAccess});
        }
    }
    return clipped;
}

std::vector<VideoFrame> VideoFrameNavigator::gridFrames(double lower, double upper) const {
    const double step = nominalFrameDuration_;
    const double limit = std::min(duration_, upper);
    std::vector<VideoFrame> frames;
    // Each start is a multiple of the step, never a running sum.
    for (auto i = static_cast<std::int64_t>(std::max(std::floor(lower / step), 0.0));
         static_cast<double>(i) * step < limit; ++i) {
        frames.push_back(VideoFrame{static_cast<double>(i) * step, step, false});
    }
    return frames;
}

} // namespace corvane
