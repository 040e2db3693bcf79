#include "CorvaneKit/video/FFmpegFrameSources.h"

#include <utility>

namespace corvane {
namespace {

constexpr FFmpegDecoding packetListing{.decode = false, .decodeAudio = true, .decodeVideo = true};
constexpr FFmpegDecoding videoDecoding{.decode = true, .decodeAudio = false, .decodeVideo = true};

} // namespace

std::shared_ptr<FFmpegPacketFrameSource> FFmpegPacketFrameSource::open(std::filesystem::path url,
                                                                       std::stop_token token) {
    auto reader = FFmpegMediaReader::open(url, packetListing, std::move(token));
    return std::make_shared<FFmpegPacketFrameSource>(std::move(url), std::move(reader));
}

FFmpegPacketFrameSource::FFmpegPacketFrameSource(std::filesystem::path url,
                                                 std::unique_ptr<FFmpegMediaReader> reader)
    : url_(std::move(url)), reader_(std::move(reader)) {}

std::vector<VideoFrame> FFmpegPacketFrameSource::frames(double lower, double upper,
                                                        std::stop_token token) {
    if (!reader_) {
        reader_ = FFmpegMediaReader::open(url_, packetListing, token);
    }
    try {
        return reader_->frameTimes(lower, upper, token);
    } catch (...) {
        if (token.stop_requested()) {
            reader_.reset();
        }
        throw;
    }
}

FFmpegFramePictures::FFmpegFramePictures(std::filesystem::path url) : url_(std::move(url)) {}

std::map<double, std::shared_ptr<const platform::RGBAImage>>
FFmpegFramePictures::pictures(const std::vector<VideoFrame>& frames, MaximumDimension maximum,
                              std::stop_token token) {
    if (frames.empty()) {
        return {};
    }
    if (!decoder_) {
        decoder_ = FFmpegMediaReader::open(url_, videoDecoding, token);
    }
    std::vector<double> times;
    times.reserve(frames.size());
    for (const VideoFrame& frame : frames) {
        times.push_back(frame.seconds);
    }
    try {
        return decoder_->thumbnail(times, maximum, token);
    } catch (...) {
        // A cancelled reader refuses every later call.
        decoder_.reset();
        throw;
    }
}

} // namespace corvane
