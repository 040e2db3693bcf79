/*
 * Encodes interleaved float PCM into AAC. The constructor settles the encoder's channel order and
 * sample rate, and builds a resampler that turns interleaved float at the source rate into planar
 * float at the encoder's rate, feeding an audio FIFO. Each encode call moves the samples into the
 * encoder's channel order, converts them into the FIFO and sends every whole frame_size block.
 * Those blocks are stamped with a sample counter seeded from the first buffer's presentation time.
 * flush drains the resampler, sends the short remainder and then drains the encoder, so it belongs
 * after the last encode.
 */
#include "CorvaneKit/platform/media/AssetWriter.h"
#include "CorvaneKit/platform/media/TrackEncoder.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

// Deleter that lets unique_ptr free the FIFO with FFmpeg's own call.
struct FreeFifo {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

bool hasLabel(const std::vector<AudioChannelLabel>& labels, AudioChannelLabel label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// FFmpeg's channel for a label within an arrangement. Surround channels sit
// at the back in AAC's 5.0 and 5.1 (its standard configurations), at the side
// where rear surrounds or a centre surround take the back.
AVChannel channelFor(AudioChannelLabel label, bool surroundsAtSide) {
    switch (label) {
    case AudioChannelLabel::left:
        return AV_CHAN_FRONT_LEFT;
    case AudioChannelLabel::right:
        return AV_CHAN_FRONT_RIGHT;
    case AudioChannelLabel::center:
    case AudioChannelLabel::mono:
        return AV_CHAN_FRONT_CENTER;
    case AudioChannelLabel::lfeScreen:
        return AV_CHAN_LOW_FREQUENCY;
    case AudioChannelLabel::leftSurround:
        return surroundsAtSide ? AV_CHAN_SIDE_LEFT : AV_CHAN_BACK_LEFT;
    case AudioChannelLabel::rightSurround:
        return surroundsAtSide ? AV_CHAN_SIDE_RIGHT : AV_CHAN_BACK_RIGHT;
    case AudioChannelLabel::leftCenter:
        return AV_CHAN_FRONT_LEFT_OF_CENTER;
    case AudioChannelLabel::rightCenter:
        return AV_CHAN_FRONT_RIGHT_OF_CENTER;
    case AudioChannelLabel::centerSurround:
        return AV_CHAN_BACK_CENTER;
    case AudioChannelLabel::rearSurroundLeft:
        return AV_CHAN_BACK_LEFT;
    case AudioChannelLabel::rearSurroundRight:
        return AV_CHAN_BACK_RIGHT;
    case AudioChannelLabel::unknown:
        break;
    }
    // unknown and any label value missing from the switch fall through to AV_CHAN_NONE.
    return AV_CHAN_NONE;
}

// The encoder's layout (FFmpeg's native order for the tag's channels) and,
// for each of its channels, the source channel that feeds it. Mono and stereo
// keep the source's order.
struct ChannelPlan {
    ffshim::OwnedChannelLayout target;
    std::vector<int> sourceOf; // empty: the order stays
};

// Mono and stereo take FFmpeg's default layout and leave sourceOf empty. Wider layouts build a bit
// mask from the target labels; since FFmpeg's native order is ascending channel number, that fixes
// the encoder's channel order. Each source label is then located in it. For example, aac5_1 (C L R
// Ls Rs LFE) becomes FL FR FC LFE BL BR, and a source ordered C L R Ls Rs LFE gives sourceOf = [1,
// 2, 0, 5, 3, 4].
void planChannels(const ChannelLayout& aacLayout, std::uint32_t channels,
                  const std::optional<FormatDescription>& hint, ChannelPlan& plan) {
    if (channels <= 2) {
        av_channel_layout_default(plan.target.get(), static_cast<int>(channels));
        return;
    }
    const auto targetLabels = aacLayout.labels();
    const std::optional<ChannelLayout> sourceLayout =
        hint && hint->channelLayout ? hint->channelLayout : std::nullopt;
    const auto sourceLabels = sourceLayout ? sourceLayout->labels() : std::nullopt;
    // Both label lists must exist and match the channel count, or no mapping can be built.
    if (!targetLabels || !sourceLabels || sourceLabels->size() != channels ||
        targetLabels->size() != channels) {
        throw WriterInputError("The source audio channel layout is not known.");
    }
    // With rear surrounds or a centre surround taking the back positions, Ls/Rs move to the sides
    // so they cannot share a bit. In aac7_0, Ls/Rs become SL/SR while Rls/Rrs become BL/BR.
    const bool atSide = hasLabel(*targetLabels, AudioChannelLabel::rearSurroundLeft) ||
                        hasLabel(*targetLabels, AudioChannelLabel::centerSurround);
    std::uint64_t mask = 0;
    for (const AudioChannelLabel label : *targetLabels) {
        mask |= 1ULL << channelFor(label, atSide);
    }
    av_channel_layout_from_mask(plan.target.get(), mask);
    plan.sourceOf.assign(channels, -1);
    for (std::uint32_t i = 0; i < channels; ++i) {
        const int index = av_channel_layout_index_from_channel(
            plan.target.get(), channelFor((*sourceLabels)[i], atSide));
        // A negative index means a source label the target lacks. An already-filled slot means two
        // source channels map to one encoder channel. Both are refused.
        if (index < 0 || plan.sourceOf[static_cast<std::size_t>(index)] >= 0) {
            throw WriterInputError("The source audio channel layout cannot be encoded to AAC.");
        }
        plan.sourceOf[static_cast<std::size_t>(index)] = static_cast<int>(i);
    }
}

// The largest rate the encoder supports at or below the wanted one.
int supportedRate(const AVCodec& codec, double wanted) {
    // With supported rates 48000 and 44100, a wanted 50000 gives 48000 and a wanted 22050 gives
    // 44100, the lowest. A codec with no rate list yields 0.
    int best = 0;
    int lowest = 0;
    for (const int* rate = codec.supported_samplerates; rate != nullptr && *rate != 0; ++rate) {
        if (*rate <= wanted && *rate > best) {
            best = *rate;
        }
        lowest = lowest == 0 ? *rate : std::min(lowest, *rate);
    }
    return best != 0 ? best : lowest;
}

class AudioTrackEncoder final : public TrackEncoder {
public:
    AudioTrackEncoder(const AudioOutputSettings& settings,
                      const std::optional<FormatDescription>& hint) {
        configure(settings, hint);
    }

    int encode(const SampleBuffer& sample, const PacketSink& sink) override {
        const AudioBuffer& audio = sample.audioData;
        // Buffers must carry exactly the channel count configured from the settings, since
        // sourceOf_ and the resampler were built for it.
        if (audio.empty() || audio.channels() != sourceChannels_) {
            return AVERROR(EINVAL);
        }
        if (!started_) {
            // Output time 0 is sample 0; a start a hair below 0 (from cutting
            // at a window edge) is taken as 0.
            const double start = sample.presentationTime().seconds();
            // The start is counted in output samples: at 48000 Hz a start of 1.5 s gives pts
            // 72000. A non-finite time starts at 0.
            nextPts_ = std::isfinite(start)
                           ? std::max<std::int64_t>(0, std::llround(start * codec_->sample_rate))
                           : 0;
            started_ = true;
        }
        // Points either at the caller's samples or at reorderBuffer_, which the next call
        // overwrites.
        const auto* input = reinterpret_cast<const std::uint8_t*>(reordered(audio));
        const int result = resample(&input, static_cast<int>(audio.frameCount()));
        // Only whole frames go out during encoding; a remainder shorter than frame_size waits in
        // the FIFO for more input or for flush.
        return result < 0 ? result : sendWholeFrames(sink, false);
    }

    int flush(const PacketSink& sink) override {
        // Draining is skipped when no buffer was ever encoded, since the resampler then holds
        // nothing.
        if (started_) {
            const int result = resample(nullptr, 0);
            if (result < 0) {
                return result;
            }
        }
        const int result = sendWholeFrames(sink, true);
        // The base flush runs only after the FIFO is empty, so the short last frame reaches the
        // encoder before it is drained.
        return result < 0 ? result : TrackEncoder::flush(sink);
    }

private:
    void configure(const AudioOutputSettings& settings,
                   const std::optional<FormatDescription>& hint) {
        // Opened below, after the fields are set; frame_size and the FIFO size depend on that
        // open.
        AVCodecContext& codec = allocate(nullptr, AV_CODEC_ID_AAC, "AAC");
        if (!hint || !hint->audioStreamDescription ||
            hint->audioStreamDescription->channelsPerFrame != settings.numberOfChannels) {
            throw WriterInputError("The source audio format does not match the settings.");
        }
        sourceChannels_ = static_cast<int>(settings.numberOfChannels);
        ChannelPlan plan;
        planChannels(settings.channelLayout, settings.numberOfChannels, hint, plan);
        sourceOf_ = plan.sourceOf;
        // AAC takes planar float, so the resampler also splits the interleaved input into one
        // plane per channel.
        codec.sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec.sample_rate = supportedRate(*codec.codec, settings.sampleRate);
        codec.bit_rate = settings.encoderBitRate;
        // A time base of one sample lets pts advance by each frame's sample count.
        codec.time_base = AVRational{1, codec.sample_rate};
        // The codec setup goes into extradata for the container rather than into each packet.
        codec.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (av_channel_layout_copy(&codec.ch_layout, plan.target.get()) < 0) {
            throw std::bad_alloc();
        }
        open();
        SwrContext* raw = nullptr;
        // Input and output share the encoder's layout because reordered() has already put the
        // samples in that order. Only the format (FLT to FLTP) and the rate change.
        int result = swr_alloc_set_opts2(&raw, &codec_->ch_layout, AV_SAMPLE_FMT_FLTP,
                                         codec_->sample_rate, &codec_->ch_layout, AV_SAMPLE_FMT_FLT,
                                         static_cast<int>(hint->audioStreamDescription->sampleRate),
                                         0, nullptr);
        resampler_.reset(raw);
        // Keeps the first failing code, from either the allocation or swr_init, for the error
        // text.
        if (result < 0 || (result = swr_init(resampler_.get())) < 0) {
            throw WriterInputError(encoderErrorText(result));
        }
        // Starts with room for four frames; av_audio_fifo_write grows it when more arrives.
        fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, codec_->ch_layout.nb_channels,
                                        codec_->frame_size * 4));
        if (!fifo_) {
            throw std::bad_alloc();
        }
    }

    // The samples in the encoder's channel order.
    const float* reordered(const AudioBuffer& audio) {
        if (sourceOf_.empty()) {
            return audio.data();
        }
        const auto channels = static_cast<std::size_t>(audio.channels());
        const auto frames = static_cast<std::size_t>(audio.frameCount());
        // A member buffer, so its allocation is reused across calls.
        reorderBuffer_.resize(channels * frames);
        const float* source = audio.data();
        for (std::size_t frame = 0; frame < frames; ++frame) {
            for (std::size_t c = 0; c < channels; ++c) {
                // Encoder channel c of each frame takes source channel sourceOf_[c]. With
                // sourceOf_ = [1, 2, 0, 5, 3, 4], FL takes the source's second sample, its L.
                reorderBuffer_[frame * channels + c] =
                    source[frame * channels + static_cast<std::size_t>(sourceOf_[c])];
            }
        }
        return reorderBuffer_.data();
    }

    // Converts (input null: drains) into the FIFO.
    int resample(const std::uint8_t** input, int frames) {
        // An upper bound on output for these frames plus what the resampler still buffers; zero or
        // less means there is nothing to write.
        const int capacity = swr_get_out_samples(resampler_.get(), frames);
        if (capacity <= 0) {
            return 0;
        }
        const int channels = codec_->ch_layout.nb_channels;
        // One contiguous block split into channels planes of capacity floats each.
        storage_.resize(static_cast<std::size_t>(channels) * static_cast<std::size_t>(capacity));
        std::vector<std::uint8_t*> pointers(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            pointers[static_cast<std::size_t>(c)] = reinterpret_cast<std::uint8_t*>(
                storage_.data() + static_cast<std::ptrdiff_t>(c) * capacity);
        }
        const int converted =
            swr_convert(resampler_.get(), pointers.data(), capacity, input, frames);
        // Zero samples out is not an error; negative codes pass through.
        if (converted <= 0) {
            return converted;
        }
        const int written =
            av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(pointers.data()), converted);
        // A positive sample count becomes 0, the success code callers check for.
        return written < 0 ? written : 0;
    }

    int sendWholeFrames(const PacketSink& sink, bool includeShortLast) {
        const int frameSize = codec_->frame_size;
        // With frame_size 1024 and 2500 samples queued, encode sends two frames and leaves 452.
        // flush then sends those 452 as a short last frame.
        while (av_audio_fifo_size(fifo_.get()) >= frameSize ||
               (includeShortLast && av_audio_fifo_size(fifo_.get()) > 0)) {
            const int count = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
            const ffshim::FramePtr frame(av_frame_alloc());
            if (!frame) {
                return AVERROR(ENOMEM);
            }
            frame->nb_samples = count;
            frame->format = codec_->sample_fmt;
            frame->sample_rate = codec_->sample_rate;
            int result = av_channel_layout_copy(&frame->ch_layout, &codec_->ch_layout);
            if (result < 0 || (result = av_frame_get_buffer(frame.get(), 0)) < 0) {
                return result;
            }
            if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), count) <
                count) {
                // A short read would leave part of the allocated frame unset, so it is treated as
                // an error.
                return AVERROR(EINVAL);
            }
            frame->pts = nextPts_;
            nextPts_ += count;
            if ((result = sendAndDrain(frame.get(), sink)) < 0) {
                return result;
            }
        }
        return 0;
    }

    // Converts source-rate interleaved samples into the encoder's planar format.
    ffshim::ResamplerPtr resampler_;
    std::unique_ptr<AVAudioFifo, FreeFifo> fifo_;
    std::vector<float> storage_;
    std::vector<float> reorderBuffer_;
    // Empty when the source order is kept (mono and stereo).
    std::vector<int> sourceOf_;
    int sourceChannels_ = 0;
    bool started_ = false;
    // Next output pts in samples at the encoder's rate; seeded on the first encode.
    std::int64_t nextPts_ = 0;
};

} // namespace

// Throws WriterInputError when the hinted source format or channel layout does not fit the
// settings.
std::unique_ptr<TrackEncoder> makeAudioEncoder(const AudioOutputSettings& settings,
                                               const std::optional<FormatDescription>& hint) {
    return std::make_unique<AudioTrackEncoder>(settings, hint);
}

} // namespace corvane::platform
