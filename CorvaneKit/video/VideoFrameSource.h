#pragma once

#include "CorvaneKit/video/VideoFrame.h"

#include <stop_token>
#include <vector>

namespace corvane {

// Where a frame navigator gets a file's real frames from: the packet list of
// a Matroska file, or the sample table of a file the media engine reads.
// Blocking; called by the navigator with its lock held, one call at a time.
class VideoFrameSource {
public:
    virtual ~VideoFrameSource() = default;

    // The frames that meet [lower, upper) on the file's timeline, in time
    // order, each with its duration. Throws the source's error (for the
    // packet list FFmpegMediaError "Could not read video frames: ...") or
    // platform::CancellationError.
    virtual std::vector<VideoFrame> frames(double lower, double upper, std::stop_token token) = 0;
};

} // namespace corvane
