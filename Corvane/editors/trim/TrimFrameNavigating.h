#pragma once

#include "CorvaneKit/video/VideoFrame.h"
#include "CorvaneKit/video/VideoFrameWindow.h"

#include <QImage>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <vector>

namespace corvane {

// The answer to a frame window request: a failure, no window, or a window.
struct FrameWindowAnswer {
    bool failed = false;
    std::optional<VideoFrameWindow> window;
};

// Pictures by frame start time, or none when the request failed.
using FramePictures = std::optional<std::map<double, QImage>>;

// The real frames of the timeline's video, as the trim timeline uses them.
// Requests answer through their callback, on any thread, at most once; a
// stopped request may never answer. The fixed facts never wait.
class TrimFrameNavigating {
public:
    virtual ~TrimFrameNavigating() = default;

    virtual VideoFrame firstFrame() const = 0;
    virtual VideoFrame lastFrame() const = 0;
    // Trim start of a frame: 0 for the first frame, else its start in the file.
    virtual double startTime(const VideoFrame& frame) const = 0;
    // Trim end of a frame: the file's end for the last frame, else its end.
    virtual double endTime(const VideoFrame& frame) const = 0;

    // Up to `before` and `after` frames around the frame that holds `time`.
    virtual void window(double time, std::size_t before, std::size_t after, std::stop_token token,
                        std::function<void(FrameWindowAnswer)> done) = 0;
    // Pictures of the frames, at most `maximumPixels` a side.
    virtual void thumbnails(std::vector<VideoFrame> frames, int maximumPixels,
                            std::stop_token token, std::function<void(FramePictures)> done) = 0;
};

} // namespace corvane
