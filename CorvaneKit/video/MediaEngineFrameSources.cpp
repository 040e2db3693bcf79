#include "CorvaneKit/video/MediaEngineFrameSources.h"

#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/VideoPictureToneMapper.h"

#include <cmath>
#include <unordered_map>

namespace corvane {
namespace {

constexpr std::int32_t cursorTimescale = 1000000;
constexpr double spanTolerance = 0.001;

bool spansMatch(const platform::TimeMapping& mapping) {
    const double source = mapping.source.duration.seconds();
    const double target = mapping.target.duration.seconds();
    // A track without an edit list plays all of its media, however long.
    if (std::isinf(source) && std::isinf(target)) {
        return true;
    }
    return std::abs(source - target) < spanTolerance;
}

} // namespace

bool samplesShowFramesAsStored(const std::vector<platform::TrackSegment>& segments) {
    const platform::TrackSegment* shown = nullptr;
    for (const platform::TrackSegment& segment : segments) {
        if (segment.isEmpty) {
            continue;
        }
        if (shown != nullptr) {
            return false;
        }
        shown = &segment;
    }
    return shown != nullptr && spansMatch(shown->timeMapping) &&
           shown->timeMapping.source.start.isNumeric() &&
           shown->timeMapping.target.start.isNumeric();
}

std::shared_ptr<SampleCursorFrameSource>
SampleCursorFrameSource::make(const std::filesystem::path& url, std::stop_token token) {
    try {
        const std::shared_ptr<const platform::Asset> asset = platform::Asset::load(url, token);
        const std::vector<platform::AssetTrack> videos = asset->tracks(platform::MediaType::video);
        if (videos.empty()) {
            return nullptr;
        }
        auto table = platform::TrackSampleTable::open(*asset, videos.front(), token);
        if (!table->canProvideSampleCursors() ||
            !samplesShowFramesAsStored(table->segments(token))) {
            return nullptr;
        }
        return std::make_shared<SampleCursorFrameSource>(std::move(table));
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return nullptr;
    }
}

SampleCursorFrameSource::SampleCursorFrameSource(std::unique_ptr<platform::TrackSampleTable> table)
    : table_(std::move(table)) {}

std::vector<VideoFrame> SampleCursorFrameSource::frames(double lower, double upper,
                                                        std::stop_token token) {
    struct Entry {
        double time;
        bool sync;
    };
    const auto cursor =
        table_->makeSampleCursor(platform::MediaTime::fromSeconds(lower, cursorTimescale), token);
    if (!cursor) {
        return {};
    }
    std::vector<Entry> entries;
    double lastDuration = 0;
    for (;;) {
        const double time = cursor->presentationTimeStamp().seconds();
        if (!std::isfinite(time)) {
            break;
        }
        entries.push_back({time, cursor->isFullSync()});
        lastDuration = cursor->currentSampleDuration().seconds();
        // The entry at or past the upper bound is kept: it ends the one before.
        if (time >= upper || cursor->stepInPresentationOrder(1, token) != 1) {
            break;
        }
    }
    std::vector<VideoFrame> frames;
    for (std::size_t index = 0; index < entries.size() && entries[index].time < upper; ++index) {
        const double time = entries[index].time;
        const double duration =
            index + 1 < entries.size() ? entries[index + 1].time - time : lastDuration;
        if (duration > 0 && lower < time + duration) {
            frames.push_back({time, duration, entries[index].sync});
        }
    }
    return frames;
}

AssetFramePictures::AssetFramePictures(std::filesystem::path url) : url_(std::move(url)) {}

std::map<double, std::shared_ptr<const platform::RGBAImage>>
AssetFramePictures::pictures(const std::vector<VideoFrame>& frames, MaximumDimension maximum,
                             std::stop_token token) {
    if (frames.empty()) {
        return {};
    }
    if (!generator_) {
        generator_.emplace(platform::Asset::load(url_, token));
        generator_->appliesPreferredTrackTransform = true;
        generator_->toneMapper = videoPictureToneMapper();
        // Each picture stands for one frame: never a neighbouring key frame.
        generator_->requestedTimeToleranceBefore = platform::MediaTime::zero();
        generator_->requestedTimeToleranceAfter = platform::MediaTime::zero();
    }
    generator_->maximumSize = {maximum.pixels, maximum.pixels};
    // Each picture is asked for at the middle of its frame, so that rounding
    // to the generator's time scale cannot land on a neighbour; the answer is
    // matched back through the exact media time asked for.
    std::vector<platform::MediaTime> times;
    std::unordered_map<std::int64_t, double> frameOf;
    for (const VideoFrame& frame : frames) {
        const platform::MediaTime middle =
            platform::MediaTime::fromSeconds(frame.seconds + frame.duration * 0.5, cursorTimescale);
        times.push_back(middle);
        frameOf[middle.value] = frame.seconds;
    }
    std::map<double, std::shared_ptr<const platform::RGBAImage>> pictures;
    for (const platform::GeneratedImage& result : generator_->images(times, token)) {
        const auto found = frameOf.find(result.requestedTime.value);
        if (found != frameOf.end() && result.image) {
            pictures[found->second] = result.image;
        }
    }
    return pictures;
}

} // namespace corvane
