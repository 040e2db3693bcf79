#pragma once

// The inside of the media handle, shared by the bridge's decoding files.

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim_media.h"
#include "CorvaneKit/platform/media/MediaTime.h"

#include <cstdint>

namespace corvane::ffshim {

// A software pixel converter, kept while the frames it converts keep their
// size, format and range.
struct CachedScaler {
    ScalerPtr context;
    int width = 0;
    int height = 0;
    int sourceFormat = -1;
    int targetFormat = -1;
    bool fullRange = false;
    int matrix = -1;
};

// A converter to packed float audio and the input it was built for.
struct CachedResampler {
    ResamplerPtr context;
    OwnedChannelLayout layout;
    int sampleRate = 0;
    int sampleFormat = -1;
};

} // namespace corvane::ffshim

struct ffshim_media {
    // Declared first so that it is closed last, after the decoders.
    corvane::ffshim::InputContextPtr format;
    corvane::ffshim::CodecContextPtr videoDecoder;
    corvane::ffshim::CodecContextPtr audioDecoder;
    corvane::ffshim::PacketPtr packet;
    corvane::ffshim::FramePtr frame;
    corvane::ffshim::CachedScaler scaler;
    corvane::ffshim::CachedResampler resampler;
    // Where the next audio buffer should start; invalid after open and seek.
    corvane::platform::MediaTime nextAudioTime;
    int videoStream = -1;
    int audioStream = -1;
    // The stream whose decoder may still hold frames; -1 for none.
    int pendingStream = -1;
    // 0: the video decoder is flushed next, 1: the audio decoder, 2: all flushed.
    int drainPosition = 0;
    bool endOfInput = false;
    bool hardwareFrame = false;
    // The file's start time in seconds; every reported time is relative to it.
    double startTime = 0;
    ffshim_cancel_flag* cancelFlag = nullptr;

    AVStream* stream(int index) const { return format->streams[index]; }
    bool hasDecoders() const { return videoDecoder || audioDecoder; }
};

namespace corvane::ffshim {

// The decoded frame in media.frame as a sample buffer; the frame is released
// on every path. Returns null with a negative *error on failure.
std::shared_ptr<const platform::SampleBuffer> convertVideoFrame(ffshim_media& media, int* error);
std::shared_ptr<const platform::SampleBuffer> convertAudioFrame(ffshim_media& media, int* error);

// Bits of the first component of an FFmpeg pixel format; 8 when unknown.
int componentDepth(int pixelFormat);

// seconds / time base, rounded half away from zero (NaN gives 0) and kept
// inside 64 bits, clear of AV_NOPTS_VALUE.
std::int64_t toStreamUnits(double seconds, AVRational timeBase);

} // namespace corvane::ffshim
