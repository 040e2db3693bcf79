#include "CorvaneKit/platform/media/SampleBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace corvane::platform {
namespace {

// One sample of a whole-number rate; invalid for a rate that is not one (a
// rate outside int32 would be undefined behaviour to convert).
MediaTime sampleDuration(double rate) {
    if (!(rate >= 1 && rate <= std::numeric_limits<std::int32_t>::max()) ||
        rate != std::floor(rate)) {
        return MediaTime::invalid();
    }
    return MediaTime::make(1, static_cast<std::int32_t>(rate));
}

// time x count, saturating to an infinity on overflow.
MediaTime times(const MediaTime& time, std::int64_t count) {
    if (!time.isNumeric()) {
        return time;
    }
    std::int64_t product = 0;
    if (__builtin_mul_overflow(time.value, count, &product)) {
        const bool negative = (time.value < 0) != (count < 0);
        return negative ? MediaTime::negativeInfinity() : MediaTime::positiveInfinity();
    }
    return MediaTime::make(product, time.timescale);
}

} // namespace

SampleBuffer SampleBuffer::video(std::shared_ptr<const PixelBuffer> pixels,
                                 const SampleTimingInfo& timing) {
    SampleBuffer sample;
    if (pixels) {
        sample.formatDescription = FormatDescription::forPixelBuffer(*pixels);
    }
    sample.timing = timing;
    sample.numSamples = 1;
    sample.imageBuffer = std::move(pixels);
    return sample;
}

SampleBuffer SampleBuffer::audio(AudioBuffer samples, const FormatDescription& format,
                                 const MediaTime& start) {
    const double rate =
        format.audioStreamDescription ? format.audioStreamDescription->sampleRate : 0;
    SampleBuffer sample;
    sample.formatDescription = format;
    sample.timing.duration = sampleDuration(rate);
    sample.timing.presentationTimeStamp = start;
    sample.numSamples = samples.frameCount();
    sample.sampleSize = std::int64_t{samples.channels()} * static_cast<std::int64_t>(sizeof(float));
    sample.audioData = std::move(samples);
    return sample;
}

MediaTime SampleBuffer::duration() const {
    return times(timing.duration, numSamples);
}

SampleBuffer SampleBuffer::withTiming(const SampleTimingInfo& newTiming) const {
    SampleBuffer copy = *this;
    copy.timing = newTiming;
    return copy;
}

std::optional<SampleBuffer> SampleBuffer::audioRange(std::int64_t first, std::int64_t end) const {
    AudioBuffer part = audioData.slice(first, end);
    if (part.empty()) {
        return std::nullopt;
    }
    SampleBuffer copy = *this;
    copy.audioData = std::move(part);
    copy.numSamples = end - first;
    if (timing.presentationTimeStamp.isNumeric()) {
        copy.timing.presentationTimeStamp =
            timing.presentationTimeStamp + times(timing.duration, first);
    }
    return copy;
}

std::optional<std::pair<std::int64_t, std::int64_t>>
SampleBuffer::audioFramesWithin(double start, double end) const {
    constexpr double tolerance = 0.000001;
    if (!formatDescription || !formatDescription->audioStreamDescription ||
        !timing.presentationTimeStamp.isNumeric()) {
        return std::nullopt;
    }
    const double rate = formatDescription->audioStreamDescription->sampleRate;
    const double t = presentationTime().seconds();
    if (!(rate > 0) || !std::isfinite(t)) {
        return std::nullopt;
    }
    // Index of the first frame beginning at or after a time.
    const auto firstFrom = [rate, t](double time) {
        return static_cast<std::int64_t>(std::ceil((time - t) * rate - tolerance));
    };
    const std::int64_t first = std::max<std::int64_t>(firstFrom(start), 0);
    // An endless window keeps every frame from the start on.
    const std::int64_t last =
        std::isfinite(end) ? std::min<std::int64_t>(numSamples, firstFrom(end)) : numSamples;
    if (last <= first) {
        return std::nullopt;
    }
    return std::pair{first, last};
}

} // namespace corvane::platform
