#pragma once

#include "CorvaneKit/video/VideoFrame.h"

#include <cstddef>
#include <vector>

namespace corvane {

// Consecutive frames in time order around a requested time.
struct VideoFrameWindow {
    std::vector<VideoFrame> frames;
    // Index in frames of the frame that holds the requested time.
    std::size_t anchor = 0;

    friend bool operator==(const VideoFrameWindow&, const VideoFrameWindow&) = default;
};

} // namespace corvane
