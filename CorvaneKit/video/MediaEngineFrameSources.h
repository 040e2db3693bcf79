#pragma once

#include "CorvaneKit/platform/media/AssetImageGenerator.h"
#include "CorvaneKit/platform/media/TrackSampleTable.h"
#include "CorvaneKit/video/VideoFrameSource.h"
#include "CorvaneKit/video/VideoPictureSource.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

// Whether a track's sample times are its frames' times on the file's
// timeline: its edit list has exactly one segment that shows media, and that
// segment plays the media at its own speed (source and target spans differ by
// less than a millisecond) from numeric times. Any other edit list shows the
// media cut, repeated or stretched, so the samples are not the frames shown.
bool samplesShowFramesAsStored(const std::vector<platform::TrackSegment>& segments);

// The frames of a file the media engine reads, from its first video track's
// samples. The engine's sample times already have the track's edit applied.
class SampleCursorFrameSource final : public VideoFrameSource {
public:
    // The source for the file, or null when its samples cannot give its
    // frames exactly (no video track, unreadable, an edit list that cuts or
    // stretches): every such failure is silent, the caller then uses a grid.
    // Throws only platform::CancellationError.
    static std::shared_ptr<SampleCursorFrameSource> make(const std::filesystem::path& url,
                                                         std::stop_token token);

    // Throws PlatformError fileReadUnknown and platform::CancellationError.
    std::vector<VideoFrame> frames(double lower, double upper, std::stop_token token) override;

    explicit SampleCursorFrameSource(std::unique_ptr<platform::TrackSampleTable> table);

private:
    std::unique_ptr<platform::TrackSampleTable> table_;
};

// Pictures of the frames of a file the media engine reads, each of its own
// frame exactly (no tolerance), drawn at the frame's middle by an image
// generator made on first use and kept.
class AssetFramePictures final : public VideoPictureSource {
public:
    explicit AssetFramePictures(std::filesystem::path url);

    // Throws the asset's PlatformError and platform::CancellationError.
    std::map<double, std::shared_ptr<const platform::RGBAImage>>
    pictures(const std::vector<VideoFrame>& frames, MaximumDimension maximum,
             std::stop_token token) override;

private:
    std::filesystem::path url_;
    std::optional<platform::AssetImageGenerator> generator_;
};

} // namespace corvane
