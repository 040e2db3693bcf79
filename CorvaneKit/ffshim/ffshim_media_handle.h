#pragma once

// The inside of the media handle, shared by the bridge's decoding files.

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim_media.h"
#include "CorvaneKit/ffshim/ffshim_packet_reader.h"
#include "CorvaneKit/platform/media/MediaTime.h"
#include "CorvaneKit/platform/media/PixelBuffer.h"

#include <cstdint>
#include <deque>
#include <string>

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
    bool targetFullRange = false;
    int matrix = -1;
};

// A converter to packed float audio and the input it was built for.
struct CachedResampler {
    ResamplerPtr context;
    OwnedChannelLayout layout;
    int sampleRate = 0;
    int sampleFormat = -1;
};

// After a seek with a video decoder, until the first picture has come out:
// the picture must be the one shown at the target, not a later one.
struct SeekCheck {
    bool active = false;
    double target = 0;
    // How far before the target the next attempt starts; doubles each time.
    double stepBack = 1.0;
    // The attempt started at the file's beginning: whatever comes first stands.
    bool atStart = false;
};

} // namespace corvane::ffshim

struct ffshim_media {
    // Declared first so that it is closed last, after the decoders.
    corvane::ffshim::InputContextPtr format;
    // Every packet is read through it (presentation times filled in).
    corvane::ffshim::PacketReader packets{nullptr};
    corvane::ffshim::CodecContextPtr videoDecoder;
    corvane::ffshim::CodecContextPtr audioDecoder;
    corvane::ffshim::PacketPtr packet;
    corvane::ffshim::FramePtr frame;
    corvane::ffshim::CachedScaler scaler;
    // Frames' pixel memory, reused once consumers let go of earlier frames.
    std::shared_ptr<corvane::platform::PixelBufferPool> pixelPool =
        corvane::platform::PixelBufferPool::make();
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
    corvane::ffshim::SeekCheck seekCheck;
    // Samples decoded while a seek is checked, handed out before any other.
    std::deque<std::shared_ptr<const corvane::platform::SampleBuffer>> heldSamples;
    // The last decoded picture was marked corrupt by its decoder.
    bool lastFrameCorrupt = false;
    // 0, or the video-range pixel format every frame is converted to.
    std::uint32_t forcedPixelFormat = 0;
    bool hardwareFrame = false;
    // The file's start time in seconds; every reported time is relative to it.
    double startTime = 0;
    ffshim_cancel_flag* cancelFlag = nullptr;
    // What the file was opened as, to open it again (reopenAtStart).
    std::string path;
    ffshim_containers containers = FFSHIM_CONTAINERS_ALL;

    AVStream* stream(int index) const { return format->streams[index]; }
    bool hasDecoders() const { return videoDecoder || audioDecoder; }
};

namespace corvane::ffshim {

// The decoded frame in media.frame as a sample buffer; the frame is released
// on every path. Returns null with a negative *error on failure.
std::shared_ptr<const platform::SampleBuffer> convertVideoFrame(ffshim_media& media, int* error);
std::shared_ptr<const platform::SampleBuffer> convertAudioFrame(ffshim_media& media, int* error);

// The stream that holds the picture: a moving video stream, never cover art;
// colour before monochrome (alpha or depth), then a default stream, then the
// larger picture, then FFmpeg's best guess, then file order. Negative
// (AVERROR_STREAM_NOT_FOUND) when there is none.
int choosePictureStream(AVFormatContext* context);

// The file's start in seconds: the first presented time, which every time
// the bridge reports is measured from; 0 when unknown.
double fileStartSeconds(const AVFormatContext& context);

// From the file's start to the end of its last frame or sample, in seconds;
// 0 when unknown.
double presentationDurationSeconds(const AVFormatContext& context);

// Frames per second of a video stream: its average rate, else FFmpeg's guess;
// 0 when unknown.
double averageFrameRate(AVFormatContext* context, AVStream* stream);

// The width shown: coded width x the sample aspect ratio, rounded.
int displayWidth(AVFormatContext* context, AVStream* stream);

// Moves the demuxer to the last random-access point at or before seconds (for
// HEVC one more back) and resets the decoding state. In a file the demuxer
// cannot seek in, reading starts again from the file's start instead: the
// pictures before seconds come out first, as after a seek to a key frame
// long before it.
int seekMedia(ffshim_media& media, double seconds);

// Reads the file from its start again by opening it anew, keeping the
// streams' numbers, decoders and discard settings, and resets the decoding
// state. For a file the demuxer cannot seek in: a Matroska file without a cue
// index whose blocks carry no timestamps gives the demuxer nothing to seek by.
int reopenAtStart(ffshim_media& media);

// Moves the demuxer, for reading packets without decoding, to the video
// stream's last random-access point at or before seconds, or to the file's
// start when there is none. Returns a code.
int seekBeforePresentation(ffshim_media& media, double seconds);

// A packet of the media's video stream that is shown (not cut away by an edit
// list) and has a time.
bool isShownVideoPacket(const ffshim_media& media, const AVPacket& packet);

// A packet's presentation time (its decoding time when it has none) relative
// to the file's start; NaN without either.
double presentationSeconds(const ffshim_media& media, const AVPacket& packet);

// Bits of the first component of an FFmpeg pixel format; 8 when unknown.
int componentDepth(int pixelFormat);

// seconds / time base, rounded half away from zero (NaN gives 0) and kept
// inside 64 bits, clear of AV_NOPTS_VALUE.
std::int64_t toStreamUnits(double seconds, AVRational timeBase);

} // namespace corvane::ffshim
