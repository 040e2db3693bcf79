#pragma once

#include "CorvaneKit/platform/foundation/RGBAImage.h"
#include "CorvaneKit/video/PictureRequest.h"
#include "CorvaneKit/video/VideoFrame.h"

#include <map>
#include <memory>
#include <stop_token>
#include <vector>

namespace corvane {

// Where a frame navigator gets pictures of frames from. Blocking; called with
// the navigator's picture lock held, one call at a time.
class VideoPictureSource {
public:
    virtual ~VideoPictureSource() = default;

    // A picture of each frame that can be drawn, upright, at most `maximum`
    // pixels a side, under the frame's start time. Throws the source's error
    // or platform::CancellationError.
    virtual std::map<double, std::shared_ptr<const platform::RGBAImage>>
    pictures(const std::vector<VideoFrame>& frames, MaximumDimension maximum,
             std::stop_token token) = 0;
};

} // namespace corvane
