#pragma once

#include "CorvaneKit/platform/media/AudioBuffer.h"
#include "CorvaneKit/platform/media/FormatDescription.h"
#include "CorvaneKit/platform/media/MediaTime.h"
#include "CorvaneKit/platform/media/PixelBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace corvane::platform {

struct SampleTimingInfo {
    // For audio, the duration of one sample (one frame of all channels).
    MediaTime duration;
    MediaTime presentationTimeStamp;
    MediaTime decodeTimeStamp;

    bool operator==(const SampleTimingInfo&) const = default;
};

// One decoded video frame, or a run of decoded audio samples, with its
// timing. Samples travel as std::shared_ptr<const SampleBuffer>; copies share
// the pixel and audio storage.
struct SampleBuffer {
    std::optional<FormatDescription> formatDescription;
    SampleTimingInfo timing;
    // 1 for a video frame; the number of audio frames for audio.
    std::int64_t numSamples = 0;
    // Bytes of one sample: channels x 4 for audio, 0 for video.
    std::int64_t sampleSize = 0;
    std::shared_ptr<const PixelBuffer> imageBuffer;
    AudioBuffer audioData;
    // Show as soon as it arrives instead of at its presentation time.
    bool displayImmediately = false;

    // A frame described by its own pixels (format, size, colour tags).
    static SampleBuffer video(std::shared_ptr<const PixelBuffer> pixels,
                              const SampleTimingInfo& timing);
    // All frames of the audio buffer, starting at start, each lasting
    // 1 / sample rate. A sample rate that is not a positive whole number
    // within 32 bits gives an invalid duration.
    static SampleBuffer audio(AudioBuffer samples, const FormatDescription& format,
                              const MediaTime& start);

    MediaTime presentationTime() const { return timing.presentationTimeStamp; }
    // Whole duration: one frame's duration, or numSamples audio sample durations.
    MediaTime duration() const;

    // The same media with other timing.
    SampleBuffer withTiming(const SampleTimingInfo& newTiming) const;
    // Audio frames [first, end) with the start time moved accordingly; none
    // without audio data or when the range is empty or reaches outside.
    std::optional<SampleBuffer> audioRange(std::int64_t first, std::int64_t end) const;
    // The audio frames [first, end) of this run that lie in [start, end)
    // seconds on its clock: a frame counts when it begins at or after start
    // and before end, within a millionth of a sample. Every re-encode cuts
    // sound at a trim by this one rule, so a range gives the same samples
    // whatever the route. An infinite end keeps every frame from start on.
    // None when no frame lies there or the rate is not usable.
    std::optional<std::pair<std::int64_t, std::int64_t>> audioFramesWithin(double start,
                                                                           double end) const;
};

} // namespace corvane::platform
