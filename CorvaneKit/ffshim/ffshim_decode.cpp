// The next-sample loop: read packets, feed them to their decoder, take frames
// out, and at the end of the input flush the decoders (video first) so that
// their delayed frames come out too.

#include "CorvaneKit/ffshim/ffshim_media.h"
#include "CorvaneKit/ffshim/ffshim_media_handle.h"

#include <new>

namespace {

using SamplePtr = std::shared_ptr<const corvane::platform::SampleBuffer>;

// One turn of the loop either produces a result (a sample, the end, or a
// failure) or asks to go round again.
struct Step {
    bool done = false;
    SamplePtr sample;
    int error = 0;

    static Step again() { return {}; }
    static Step end() { return {true, nullptr, 0}; }
    static Step failure(int code) { return {true, nullptr, code}; }
    static Step produced(SamplePtr sample, int code) { return {true, std::move(sample), code}; }
};

AVCodecContext* decoderOf(const ffshim_media& media, int streamIndex) {
    if (streamIndex == media.videoStream) {
        return media.videoDecoder.get();
    }
    if (streamIndex == media.audioStream) {
        return media.audioDecoder.get();
    }
    return nullptr;
}

Step receivePending(ffshim_media& media) {
    const int stream = media.pendingStream;
    const int result = avcodec_receive_frame(decoderOf(media, stream), media.frame.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
        media.pendingStream = -1;
        return Step::again();
    }
    if (result < 0) {
        return Step::failure(result);
    }
    media.lastFrameCorrupt = (media.frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
    int error = 0;
    SamplePtr sample = stream == media.videoStream
                           ? corvane::ffshim::convertVideoFrame(media, &error)
                           : corvane::ffshim::convertAudioFrame(media, &error);
    return Step::produced(std::move(sample), error);
}

// Flushes the next open decoder, video before audio.
Step drainNext(ffshim_media& media) {
    int position = media.drainPosition;
    while (position <= 1 && (position == 0 ? !media.videoDecoder : !media.audioDecoder)) {
        ++position;
    }
    if (position > 1) {
        media.drainPosition = 2;
        return Step::end();
    }
    media.drainPosition = position + 1;
    AVCodecContext* decoder = position == 0 ? media.videoDecoder.get() : media.audioDecoder.get();
    const int result = avcodec_send_packet(decoder, nullptr);
    if (result < 0 && result != AVERROR_EOF) {
        return Step::failure(result);
    }
    const int stream = position == 0 ? media.videoStream : media.audioStream;
    if (stream < 0) {
        return Step::end();
    }
    media.pendingStream = stream;
    return Step::again();
}

Step readPacket(ffshim_media& media) {
    AVPacket* packet = media.packet.get();
    const int read = media.packets.read(*packet);
    if (read == AVERROR_EOF) {
        media.endOfInput = true;
        return Step::again();
    }
    if (read < 0) {
        return Step::failure(read);
    }
    const int stream = packet->stream_index;
    AVCodecContext* decoder = decoderOf(media, stream);
    if (decoder == nullptr) {
        av_packet_unref(packet);
        return Step::again();
    }
    const int sent = avcodec_send_packet(decoder, packet);
    av_packet_unref(packet);
    if (sent < 0) {
        return Step::failure(sent);
    }
    media.pendingStream = stream;
    return Step::again();
}

Step nextStep(ffshim_media& media) {
    if (ffshim_cancel_flag_is_set(media.cancelFlag)) {
        return Step::failure(AVERROR_EXIT);
    }
    if (media.pendingStream >= 0) {
        return receivePending(media);
    }
    if (media.endOfInput) {
        if (media.drainPosition > 1) {
            return Step::end();
        }
        return drainNext(media);
    }
    return readPacket(media);
}

// Starts the checked seek again further back; false once it started at the
// file's beginning already, or when the seek fails (*error).
bool stepBack(ffshim_media& media, int* error) {
    corvane::ffshim::SeekCheck check = media.seekCheck;
    if (check.atStart) {
        return false;
    }
    double position = check.target - check.stepBack;
    if (!(position > 0)) {
        position = 0;
        check.atStart = true;
    }
    check.stepBack *= 2;
    *error = corvane::ffshim::seekMedia(media, position);
    if (*error < 0) {
        return false;
    }
    media.seekCheck = check;
    return true;
}

Step handOutHeld(ffshim_media& media) {
    SamplePtr sample = std::move(media.heldSamples.front());
    media.heldSamples.pop_front();
    return Step::produced(std::move(sample), 0);
}

// One turn while a seek is checked: samples are held back until the first
// picture shows whether decoding started early enough. A picture later than
// the target (a little over a millisecond), one the decoder marks corrupt,
// invalid data or an end without any picture mean the demuxer landed on a
// picture that cannot start decoding: start again further back.
Step checkedStep(ffshim_media& media) {
    constexpr double tolerance = 0.001;
    Step step = nextStep(media);
    if (!step.done) {
        return step;
    }
    const bool missed =
        step.error == AVERROR_INVALIDDATA || (step.error == 0 && !step.sample) ||
        (step.sample && step.sample->imageBuffer &&
         (step.sample->presentationTime().seconds() > media.seekCheck.target + tolerance ||
          media.lastFrameCorrupt));
    if (missed) {
        int error = 0;
        if (stepBack(media, &error)) {
            return Step::again();
        }
        if (error < 0) {
            return Step::failure(error);
        }
    }
    if (step.error < 0) {
        media.seekCheck.active = false;
        media.heldSamples.clear();
        return step;
    }
    if (step.sample && !step.sample->imageBuffer) {
        media.heldSamples.push_back(std::move(step.sample));
        return Step::again();
    }
    media.seekCheck.active = false;
    if (step.sample) {
        media.heldSamples.push_back(std::move(step.sample));
    }
    return media.heldSamples.empty() ? step : handOutHeld(media);
}

Step deliveringStep(ffshim_media& media) {
    if (media.seekCheck.active) {
        return checkedStep(media);
    }
    if (!media.heldSamples.empty()) {
        return handOutHeld(media);
    }
    return nextStep(media);
}

} // namespace

std::shared_ptr<const corvane::platform::SampleBuffer>
ffshim_media_next_sample(ffshim_media* media, std::int32_t* outError) noexcept {
    std::int32_t ignored = 0;
    std::int32_t& error = outError != nullptr ? *outError : ignored;
    error = 0;
    if (media == nullptr || !media->packet || !media->frame) {
        error = AVERROR(EINVAL);
        return nullptr;
    }
    try {
        for (;;) {
            Step step = deliveringStep(*media);
            if (step.done) {
                error = step.error;
                return step.error < 0 ? nullptr : std::move(step.sample);
            }
        }
    } catch (const std::bad_alloc&) {
        av_frame_unref(media->frame.get());
        error = AVERROR(ENOMEM);
        return nullptr;
    }
}
