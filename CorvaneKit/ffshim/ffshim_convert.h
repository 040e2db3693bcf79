#pragma once

// What the conversion of decoded frames into sample buffers is made of: the
// colour and channel tables and the frame timing shared by video and audio.

#include "CorvaneKit/ffshim/ffshim_media_handle.h"
#include "CorvaneKit/platform/media/ChannelLayout.h"
#include "CorvaneKit/platform/media/ColorTags.h"
#include "CorvaneKit/platform/media/PixelBuffer.h"

#include <optional>
#include <vector>

namespace corvane::ffshim {

// Sample buffer times are microseconds.
inline constexpr std::int32_t sampleTimescale = 1000000;

// Unspecified values read as BT.709; values of a standard the tags name keep
// that name; any other value leaves its tag absent, never relabelled.
platform::ColorTags colorTagsFor(AVColorPrimaries primaries, AVColorTransferCharacteristic transfer,
                                 AVColorSpace matrix);

// The buffer format for a frame whose first component has componentDepth bits.
platform::PixelFormat pixelFormatFor(int componentDepth, bool fullRange);

// The scaler's SWS_CS_* coefficients for a YCbCr matrix; one the tags do not
// name converts as BT.709, the default of the tags.
int scalerMatrix(std::optional<platform::YCbCrMatrix> matrix);

// Whether samples of this pixel format and range field use the full range.
// The deprecated "J" formats are full range by definition, whatever the
// range field says.
bool isFullRange(int pixelFormat, AVColorRange range);

// One label per channel in layout order. The back pair is the rear surround
// pair when the layout also has side channels, else the surround pair.
std::vector<platform::AudioChannelLabel> channelLabelsFor(const AVChannelLayout& layout);

// The frame's presentation time in seconds relative to the file's start. Video
// prefers the best-effort timestamp, audio the presentation timestamp; none
// when the frame has neither.
std::optional<double> framePresentationSeconds(const ffshim_media& media, const AVFrame& frame,
                                               const AVStream& stream, bool video);

// The frame's duration in seconds, or one frame at the stream's guessed rate
// (1/30 s when there is none) when the frame has no positive duration.
double frameDurationSeconds(const ffshim_media& media, const AVFrame& frame,
                            const AVStream& stream);

// Releases a frame's content when the scope ends.
struct FrameRelease {
    explicit FrameRelease(AVFrame* released) : frame(released) {}
    FrameRelease(const FrameRelease&) = delete;
    FrameRelease& operator=(const FrameRelease&) = delete;
    ~FrameRelease() { av_frame_unref(frame); }

private:
    AVFrame* frame;
};

} // namespace corvane::ffshim
