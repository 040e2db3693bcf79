#pragma once

#include "CorvaneKit/video/VideoFrame.h"
#include "CorvaneKit/video/VideoFrameSource.h"
#include "CorvaneKit/video/VideoFrameWindow.h"
#include "CorvaneKit/video/VideoPictureSource.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace corvane {

// The real frames of a video for frame-exact trimming: windows of frames
// around any time, the trim times that belong to a chosen frame, and pictures
// of frames. Frames come from a frame source; without one, from a uniform
// grid at the nominal frame rate (hasExactFrameTimes() is then false).
//
// Threads: window() and thumbnails() may be called from any worker thread;
// calls of each run one at a time and block while their source works, and a
// window never waits for pictures. The fixed facts, startTime() and endTime()
// never wait.
class VideoFrameNavigator {
public:
    // The navigator of a file with the sources its container calls for: a
    // Matroska file (by extension) lists FFmpeg's packets and decodes its
    // pictures with an FFmpeg reader; any other file lists the media engine's
    // samples and draws pictures with its image generator, and falls back to
    // the grid when its samples cannot give the frames exactly. Blocking.
    // Throws as create(), and for Matroska the FFmpeg reader's opening errors
    // (FFmpegMediaError "Could not open <name>: ...").
    static std::unique_ptr<VideoFrameNavigator> open(const std::filesystem::path& url,
                                                     double duration, double nominalFrameRate,
                                                     std::stop_token token);

    // Finds the first and the last frame. Blocking. Throws CorvaneError
    // unsupportedVideo (with the URL) for a duration that is not finite and
    // above 0, or when no frame is found around 0 or around the end even over
    // the whole file; the source's errors; platform::CancellationError.
    static std::unique_ptr<VideoFrameNavigator> create(std::filesystem::path url, double duration,
                                                       double nominalFrameRate,
                                                       std::shared_ptr<VideoFrameSource> source,
                                                       std::stop_token token);
    // The same with a source of pictures for thumbnails().
    static std::unique_ptr<VideoFrameNavigator> create(std::filesystem::path url, double duration,
                                                       double nominalFrameRate,
                                                       std::shared_ptr<VideoFrameSource> source,
                                                       std::shared_ptr<VideoPictureSource> pictures,
                                                       std::stop_token token);

    double duration() const { return duration_; }
    // 1 / the nominal frame rate, or 1/30 when the rate is not finite and above 0.
    double nominalFrameDuration() const { return nominalFrameDuration_; }
    // The frame that holds time 0, and the frame that holds the file's end.
    const VideoFrame& firstFrame() const { return firstFrame_; }
    const VideoFrame& lastFrame() const { return lastFrame_; }
    bool hasExactFrameTimes() const { return source_ != nullptr; }
    const std::filesystem::path& url() const { return url_; }

    // Up to `before` frames before and `after` frames after the frame that
    // holds the time (clamped into the file), or none when no listing can
    // give such a window. Served from the last listing when it covers the
    // request. Throws the source's errors and platform::CancellationError.
    std::optional<VideoFrameWindow> window(double time, std::size_t before, std::size_t after,
                                           std::stop_token token);

    // Trim start of a frame: 0 for the first frame, else its start in the file.
    double startTime(const VideoFrame& frame) const;
    // Trim end of a frame: the file's end for the last frame, else its end.
    double endTime(const VideoFrame& frame) const;

    // A picture of each of the frames that can be drawn, upright and at most
    // maximumSize pixels a side, under the frame's start time. No frames (or
    // no picture source) give none without opening anything. Blocking. Throws
    // the picture source's errors and platform::CancellationError.
    std::map<double, std::shared_ptr<const platform::RGBAImage>>
    thumbnails(const std::vector<VideoFrame>& frames, int maximumSize, std::stop_token token);

    struct Listing {
        double lower = 0;
        double upper = 0;
        std::vector<VideoFrame> frames;
    };

    struct Key; // restricts construction to create()
    VideoFrameNavigator(const Key& key, std::filesystem::path url, double duration,
                        double nominalFrameDuration, std::shared_ptr<VideoFrameSource> source);

private:
    struct Listed {
        VideoFrameWindow window;
        Listing listing;
    };

    std::optional<Listed> listWindow(double time, std::size_t before, std::size_t after,
                                     const std::stop_token& token);
    std::vector<VideoFrame> listFrames(double lower, double upper, const std::stop_token& token);
    std::vector<VideoFrame> gridFrames(double lower, double upper) const;

    const std::filesystem::path url_;
    const double duration_;
    const double nominalFrameDuration_;
    const std::shared_ptr<VideoFrameSource> source_;
    // Set once by create().
    VideoFrame firstFrame_;
    VideoFrame lastFrame_;

    // --- under lock_
    std::mutex lock_;
    std::optional<Listing> cache_;

    // --- under picturesLock_
    std::mutex picturesLock_;
    std::shared_ptr<VideoPictureSource> pictures_;
};

} // namespace corvane
