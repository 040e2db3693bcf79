#pragma once

// The encoders behind the asset writer's inputs (internal to the media
// engine): decoded samples in, packets in the encoder's time base out.

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/platform/media/FormatDescription.h"
#include "CorvaneKit/platform/media/SampleBuffer.h"
#include "CorvaneKit/platform/media/WriterSettings.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane::platform {

// Receives each encoded packet; returns an FFmpeg code (negative stops the
// encoder's work with that code).
using PacketSink = std::function<int(AVPacket& packet)>;

class TrackEncoder {
public:
    virtual ~TrackEncoder() = default;
    const AVCodecContext& context() const { return *codec_; }
    // Encodes one sample; its time is on the output timeline. Returns a code.
    virtual int encode(const SampleBuffer& sample, const PacketSink& sink) = 0;
    // Drains everything still held. Returns a code.
    virtual int flush(const PacketSink& sink);

protected:
    // A context for the encoder named (or, without a name, FFmpeg's encoder
    // of `id`); throws WriterInputError naming `displayName` when this
    // FFmpeg lacks it. Set the context's fields, then open().
    AVCodecContext& allocate(const char* name, AVCodecID id, const char* displayName);
    // Opens the encoder with the fields set; throws WriterInputError with
    // FFmpeg's reason when it refuses them.
    void open();
    // Sends frame (null: the end of the input), then hands every packet the
    // encoder has ready to sink. Returns a code.
    int sendAndDrain(const AVFrame* frame, const PacketSink& sink);
    // A packet about to go to the sink; lets an encoder complete its fields.
    virtual void completePacket(AVPacket&) {}

    ffshim::CodecContextPtr codec_;
};

// FFmpeg's text for an error code.
std::string encoderErrorText(int code);

// Throw WriterInputError with FFmpeg's or the writer's reason when the
// settings cannot be encoded.
std::unique_ptr<TrackEncoder> makeVideoEncoder(const VideoOutputSettings& settings);
std::unique_ptr<TrackEncoder> makeAudioEncoder(const AudioOutputSettings& settings,
                                               const std::optional<FormatDescription>& hint);

// Quarter turns (0 to 3, clockwise) a video encoder applies to every picture
// before encoding; the settings' size is the size after turning.
void setPictureQuarterTurns(TrackEncoder& encoder, int quarterTurns);

} // namespace corvane::platform
