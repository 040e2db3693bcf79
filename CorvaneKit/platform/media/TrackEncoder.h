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

namespace corvane::platform {

// Receives each encoded packet; returns an FFmpeg code (negative stops the
// encoder's work with that code).
using PacketSink = std::function<int(AVPacket& packet)>;

class TrackEncoder {
public:
    virtual ~TrackEncoder() = default;
    virtual const AVCodecContext& context() const = 0;
    // Encodes one sample; its time is on the output timeline. Returns a code.
    virtual int encode(const SampleBuffer& sample, const PacketSink& sink) = 0;
    // Drains everything still held. Returns a code.
    virtual int flush(const PacketSink& sink) = 0;
};

// Throw WriterInputError with FFmpeg's or the writer's reason when the
// settings cannot be encoded.
std::unique_ptr<TrackEncoder> makeVideoEncoder(const VideoOutputSettings& settings);
std::unique_ptr<TrackEncoder> makeAudioEncoder(const AudioOutputSettings& settings,
                                               const std::optional<FormatDescription>& hint);

// Quarter turns (0 to 3, clockwise) a video encoder applies to every picture
// before encoding; the settings' size is the size after turning.
void setPictureQuarterTurns(TrackEncoder& encoder, int quarterTurns);

} // namespace corvane::platform
