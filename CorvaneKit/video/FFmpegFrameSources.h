#pragma once

#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "CorvaneKit/video/VideoFrameSource.h"
#include "CorvaneKit/video/VideoPictureSource.h"

#include <filesystem>
#include <memory>

namespace corvane {

// The frames of a Matroska file from FFmpeg's packet list, read without
// decoding. A stopped call ends its reader for good, so the next call opens a
// new one.
class FFmpegPacketFrameSource final : public VideoFrameSource {
public:
    // Opens the file without decoders. Throws as FFmpegMediaReader::open.
    static std::shared_ptr<FFmpegPacketFrameSource> open(std::filesystem::path url,
                                                         std::stop_token token);

    std::vector<VideoFrame> frames(double lower, double upper, std::stop_token token) override;

    FFmpegPacketFrameSource(std::filesystem::path url, std::unique_ptr<FFmpegMediaReader> reader);

private:
    std::filesystem::path url_;
    std::unique_ptr<FFmpegMediaReader> reader_;
};

// Pictures of a Matroska file's frames, decoded by a reader opened on first
// use and kept, except after a cancelled or failed call: a cancelled reader
// stays cancelled, so the next call opens a new one.
class FFmpegFramePictures final : public VideoPictureSource {
public:
    explicit FFmpegFramePictures(std::filesystem::path url);

    std::map<double, std::shared_ptr<const platform::RGBAImage>>
    pictures(const std::vector<VideoFrame>& frames, MaximumDimension maximum,
             std::stop_token token) override;

private:
    std::filesystem::path url_;
    std::unique_ptr<FFmpegMediaReader> decoder_;
};

} // namespace corvane
