#pragma once

namespace corvane {

// Arguments of the picture operations of the video readers, as distinct types
// so that a time can never be passed where a size is expected, or the other
// way round: reader.frame(FrameTime{1.5}, MaximumDimension{480}, token).

// A time in seconds on the source timeline.
struct FrameTime {
    double seconds = 0;
};

// The largest width or height, in pixels, a rendered picture may have;
// pictures are only ever made smaller, never enlarged.
struct MaximumDimension {
    double pixels = 0;
};

} // namespace corvane
