#pragma once

// What the export session's passthrough and re-encoding halves share.
// Internal to platform/media.

#include "CorvaneKit/platform/media/AffineTransform.h"
#include "CorvaneKit/platform/media/FormatDescription.h"
#include "CorvaneKit/platform/media/MediaTime.h"
#include "CorvaneKit/platform/media/SampleBuffer.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace corvane::platform {

// A refusal of the export session with a text of its own for the user.
class ExportSessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace exportsession {

struct Box {
    double width = 0;
    double height = 0;
};

bool isHEVCPreset(std::string_view preset);

// The landscape box a sized preset fits pictures into; none for the
// highest-quality and passthrough presets.
std::optional<Box> boxOf(std::string_view preset);

// The encoded (stored) size of a track of `natural` stored size turned by
// `transform`: its display size fitted into the box (turned for a portrait
// picture), never enlarged, turned back, each side even and at least 2.
Size encodedSize(Size natural, const AffineTransform& transform, std::optional<Box> box);

// 10 when an HEVC preset should keep 10 bits: the source is PQ or HLG, or is
// coded as HEVC or ProRes; otherwise 8.
int bitDepthFor(std::string_view preset, const FormatDescription& videoFormat);

bool isHDR(const FormatDescription& videoFormat);

// The sample moved so that windowStart is time 0 and cut to the window (sound
// by SampleBuffer::audioFramesWithin, the rule the other re-encoder shares);
// none when nothing of it lies inside. A picture is judged with windowStart
// known to half a tick of its timescale: one ending within that after it is
// left out, one beginning within that after it starts at 0.
std::optional<SampleBuffer> retimed(const SampleBuffer& sample, MediaTime windowStart,
                                    MediaTime windowEnd);

// A bridge or FFmpeg code as the error a session reports: std::system_error
// for an operating-system error number (a full disk, a missing folder),
// PlatformError fileWriteUnknown otherwise.
std::exception_ptr errorForCode(int code);

} // namespace exportsession
} // namespace corvane::platform
