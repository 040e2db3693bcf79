#pragma once

#include "CorvaneKit/platform/foundation/Hashing.h"

#include <cstddef>
#include <functional>

namespace corvane {

// One video frame on the file's timeline.
struct VideoFrame {
    double seconds = 0;          // start of the frame
    double duration = 0;         // length of the frame in seconds
    bool isRandomAccess = false; // a key (full sync) frame

    friend bool operator==(const VideoFrame&, const VideoFrame&) = default;
};

} // namespace corvane

template <> struct std::hash<corvane::VideoFrame> {
    std::size_t operator()(const corvane::VideoFrame& frame) const noexcept {
        using corvane::platform::hashCombine;
        using corvane::platform::hashDouble;
        std::size_t seed = hashDouble(frame.seconds);
        hashCombine(seed, hashDouble(frame.duration));
        hashCombine(seed, std::hash<bool>{}(frame.isRandomAccess));
        return seed;
    }
};
