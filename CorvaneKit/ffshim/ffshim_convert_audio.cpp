// Decoded audio frames into packed 32-bit float buffers with a channel layout
// and a continuous clock: buffers whose timestamps jitter by less than a
// sample and a tick follow each other without gap or overlap.

#include "CorvaneKit/ffshim/ffshim_convert.h"

#include <algorithm>
#include <cmath>
#include <limits>

using corvane::platform::AudioBuffer;
using corvane::platform::AudioChannelLabel;
using corvane::platform::MediaTime;

namespace corvane::ffshim {

std::vector<AudioChannelLabel> channelLabelsFor(const AVChannelLayout& layout) {
    // The side-channel check runs once, before the loop, because it decides how every back channel
    // is labelled. For example, 7.1 (FL FR FC LFE BL BR SL SR) gives BL/BR the rear surround
    // labels and SL/SR the surround labels, while 5.1 with back channels (FL FR FC LFE BL BR)
    // gives BL/BR the surround labels.
    const bool hasSideLeft = av_channel_layout_index_from_channel(&layout, AV_CHAN_SIDE_LEFT) >= 0;
    std::vector<AudioChannelLabel> labels;
    // A negative channel count is clamped to 0 before the cast, so it cannot become a huge size_t;
    // the loop then does not run and the result is empty.
    labels.reserve(static_cast<std::size_t>(std::max(layout.nb_channels, 0)));
    for (int index = 0; index < layout.nb_channels; ++index) {
        switch (av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(index))) {
        case AV_CHAN_FRONT_LEFT:
            labels.push_back(AudioChannelLabel::left);
            break;
        case AV_CHAN_FRONT_RIGHT:
            labels.push_back(AudioChannelLabel::right);
            break;
        case AV_CHAN_FRONT_CENTER:
            labels.push_back(AudioChannelLabel::center);
            break;
        case AV_CHAN_LOW_FREQUENCY:
            labels.push_back(AudioChannelLabel::lfeScreen);
            break;
        case AV_CHAN_BACK_LEFT:
            labels.push_back(hasSideLeft ? AudioChannelLabel::rearSurroundLeft
                                         : AudioChannelLabel::leftSurround);
            break;
        case AV_CHAN_BACK_RIGHT:
            labels.push_back(hasSideLeft ? AudioChannelLabel::rearSurroundRight
                                         : AudioChannelLabel::rightSurround);
            break;
        case AV_CHAN_BACK_CENTER:
            labels.push_back(AudioChannelLabel::centerSurround);
            break;
        case AV_CHAN_SIDE_LEFT:
            labels.push_back(AudioChannelLabel::leftSurround);
            break;
        case AV_CHAN_SIDE_RIGHT:
            labels.push_back(AudioChannelLabel::rightSurround);
            break;
        // Any other channel still gets a label, so the vector always has nb_channels entries. The
        // AAC layout choice compares that length with channelsPerFrame, and an unknown label stops
        // a layout from matching.
        default:
            labels.push_back(AudioChannelLabel::unknown);
            break;
        }
    }
    return labels;
}

} // namespace corvane::ffshim

namespace {

using corvane::ffshim::CachedResampler;

// Frames with more channels are rejected before any converter is built; this is the same cap the
// AAC layout choice uses.
constexpr int maximumChannels = 64;

// The cached converter can be reused only when rate, sample format and channel layout are all
// unchanged; av_channel_layout_compare returns 0 for equal layouts.
bool matches(const CachedResampler& cache, const AVFrame& frame) {
    return frame.sample_rate == cache.sampleRate && frame.format == cache.sampleFormat &&
           av_channel_layout_compare(cache.layout.get(), &frame.ch_layout) == 0;
}

// The converter to packed float at the frame's own layout and rate, kept while
// the frames keep their format. A new one breaks the continuous clock.
int resamplerFor(ffshim_media& media, const AVFrame& frame, SwrContext** out) {
    CachedResampler& cache = media.resampler;
    // A change of format drops the old converter and clears the clock, so the next buffer starts
    // at its own timestamp instead of snapping to where the old stream ended.
    if (cache.context && !matches(cache, frame)) {
        cache.context.reset();
        media.nextAudioTime = MediaTime::invalid();
    }
    if (!cache.context) {
        // The frame's layout and rate are used on both the input and output side, so the converter
        // only turns the sample format into packed float; it never changes the channel count or
        // the rate.
        int result = cache.layout.copyFrom(frame.ch_layout);
        if (result < 0) {
            return result;
        }
        // If building the converter fails below, these fields are left stale, but cache.context
        // stays empty, so the next frame rebuilds it anyway.
        cache.sampleRate = frame.sample_rate;
        cache.sampleFormat = frame.format;
        SwrContext* raw = nullptr;
        result = swr_alloc_set_opts2(&raw, cache.layout.get(), AV_SAMPLE_FMT_FLT, frame.sample_rate,
                                     cache.layout.get(), static_cast<AVSampleFormat>(frame.format),
                                     frame.sample_rate, 0, nullptr);
        // The owner takes the pointer before the result is checked, so every return below goes
        // through ResamplerPtr.
        corvane::ffshim::ResamplerPtr context(raw);
        if (result < 0) {
            return result;
        }
        result = swr_init(context.get());
        if (result < 0) {
            return result;
        }
        cache.context = std::move(context);
    }
    *out = cache.context.get();
    return 0;
}

// The frame's samples as packed floats; empty with a negative *error on failure.
AudioBuffer convertSamples(SwrContext* resampler, const AVFrame& frame, int channels, int* error) {
    // The estimate is an upper bound on output frames; the byte size is estimate × channels × 4
    // (float). At 64 channels the most it allows is 8,388,607 frames.
    const int estimate = swr_get_out_samples(resampler, frame.nb_samples);
    if (estimate < 1 ||
        std::int64_t{estimate} * channels * 4 > std::numeric_limits<std::int32_t>::max()) {
        *error = AVERROR_INVALIDDATA;
        return {};
    }
    AudioBuffer buffer = AudioBuffer::allocate(channels, estimate);
    if (buffer.empty()) {
        *error = AVERROR_EXTERNAL;
        return {};
    }
    // Packed output has all channels interleaved in one plane, so only one plane pointer is
    // passed.
    std::uint8_t* output[1] = {reinterpret_cast<std::uint8_t*>(buffer.mutableData())};
    const int converted =
        swr_convert(resampler, output, estimate,
                    const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    // Zero frames, or more than the buffer holds, count as invalid data; a negative result passes
    // the resampler's own error on.
    if (converted < 1 || converted > estimate) {
        *error = converted < 0 ? converted : AVERROR_INVALIDDATA;
        return {};
    }
    // The buffer is trimmed to the frames actually written, which may be fewer than the estimate.
    return buffer.slice(0, converted);
}

// Where the buffer starts: its own time, or exactly where the previous buffer
// ended when the two differ by no more than a sample and a tick of the stream.
MediaTime continuousStart(const ffshim_media& media, const MediaTime& own, int sampleRate,
                          const AVStream& stream) {
    if (!media.nextAudioTime.isNumeric()) {
        return own;
    }
    // Example at 48000 Hz with a 1/1000 time base: 1/48000 + 0.001 + 0.000001 ≈ 0.00102 s. A
    // timestamp 0.8 ms off the previous end snaps to it; one 2 ms off keeps its own time.
    const double tolerance = 1.0 / sampleRate + av_q2d(stream.time_base) + 0.000001;
    if (std::fabs(own.seconds() - media.nextAudioTime.seconds()) <= tolerance) {
        return media.nextAudioTime;
    }
    return own;
}

} // namespace

namespace corvane::ffshim {

std::shared_ptr<const platform::SampleBuffer> convertAudioFrame(ffshim_media& media, int* error) {
    // This releases the frame's content on every return below, error paths included.
    FrameRelease release(media.frame.get());
    const AVFrame& frame = *media.frame;
    const AVStream& stream = *media.stream(media.audioStream);
    const std::optional<double> time = framePresentationSeconds(media, frame, stream, false);
    if (!time) {
        *error = AVERROR_INVALIDDATA;
        return nullptr;
    }
    // Channels and rate are checked before the converter is built, so a bad frame never drops a
    // valid cached converter.
    const int channels = frame.ch_layout.nb_channels;
    if (frame.sample_rate < 1 || channels < 1 || channels > maximumChannels) {
        *error = AVERROR_INVALIDDATA;
        return nullptr;
    }
    SwrContext* resampler = nullptr;
    const int prepared = resamplerFor(media, frame, &resampler);
    if (prepared < 0) {
        *error = prepared;
        return nullptr;
    }
    // On failure convertSamples has already set *error, so it is not set again here.
    AudioBuffer samples = convertSamples(resampler, frame, channels, error);
    if (samples.empty()) {
        return nullptr;
    }
    const auto description = platform::AudioStreamBasicDescription::packedFloat(
        frame.sample_rate, static_cast<std::uint32_t>(channels));
    const auto format = platform::FormatDescription::forAudio(
        description, platform::ChannelLayout::withLabels(channelLabelsFor(frame.ch_layout)));
    // The frame's own time is taken at the microsecond timescale before it is compared with the
    // running clock.
    const MediaTime start = continuousStart(media, MediaTime::fromSeconds(*time, sampleTimescale),
                                            frame.sample_rate, stream);
    const std::int64_t count = samples.frameCount();
    auto sample = std::make_shared<const platform::SampleBuffer>(
        platform::SampleBuffer::audio(std::move(samples), format, start));
    // The clock moves on by the converted frame count at the sample rate (1024 frames at 48000 Hz
    // is 1024/48000 s). The next buffer can then start exactly where this one ends.
    media.nextAudioTime = start + MediaTime::make(count, frame.sample_rate);
    return sample;
}

} // namespace corvane::ffshim
