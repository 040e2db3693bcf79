#pragma once

#include "CorvaneKit/platform/foundation/RGBAImage.h"
#include "CorvaneKit/platform/media/ColorTags.h"
#include "CorvaneKit/platform/media/PixelBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::platform {

// A PQ or HLG picture before tone mapping: packed R'G'B' code values, 16 bits
// per component, full range, rows without padding, in the picture's own
// primaries and transfer.
struct HDRSignalPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint16_t> rgb;
    TransferFunction transfer = TransferFunction::smpteST2084PQ;
    std::optional<ColorPrimaries> primaries;
};

// Turns an HDR picture into SDR sRGB pixels of the same size; null when it
// cannot. The image side supplies it, so video pictures match converted stills.
using HDRPictureToneMapper =
    std::function<std::shared_ptr<const RGBAImage>(const HDRSignalPicture& picture)>;

// How a decoded frame becomes a picture.
struct PictureGeometry {
    // Width and height the picture shows before rotation (the display size,
    // which differs from the stored size for anamorphic pixels); a side that
    // is not positive takes the stored one.
    std::int32_t displayWidth = 0;
    std::int32_t displayHeight = 0;
    // Clockwise rotation, rounded to the nearest quarter turn.
    double rotationDegrees = 0;
    // The larger side of the result is at most this; pictures are never
    // enlarged. Not a positive number: no limit.
    double maximumDimension = 0;
};

// The frame as an upright 8-bit sRGB picture: YCbCr converted with the
// buffer's matrix and range, scaled down, turned. PQ and HLG frames go
// through `toneMapper` (when there is none they are drawn as SDR). Null when
// the conversion fails. Any thread.
std::shared_ptr<const RGBAImage> renderPicture(const PixelBuffer& pixels,
                                               const PictureGeometry& geometry,
                                               const HDRPictureToneMapper& toneMapper);

// Renders frame after frame into memory the caller keeps, reusing its scaler
// while the frame format and the output size stay the same: what a player
// needs for every frame, where a new scaler and a new picture per frame would
// cost more than the conversion itself. It scales with a bilinear filter,
// fast enough for every frame of a playing video. One thread at a time.
class PictureRenderSession {
public:
    PictureRenderSession();
    ~PictureRenderSession();
    PictureRenderSession(const PictureRenderSession&) = delete;
    PictureRenderSession& operator=(const PictureRenderSession&) = delete;

    // The frame, upright as stored (no rotation), converted to 8-bit sRGB RGBA
    // and scaled to width x height into `rgba` (rows `stride` bytes apart).
    // PQ and HLG frames go through `toneMapper` when there is one. False when
    // the conversion fails.
    bool render(const PixelBuffer& pixels, std::int32_t width, std::int32_t height,
                std::uint8_t* rgba, std::int32_t stride, const HDRPictureToneMapper& toneMapper);

private:
    struct Scaler;
    std::unique_ptr<Scaler> scaler_;
};

// The picture turned clockwise by quarterTurns quarter turns (any integer).
RGBAImage rotatedQuarterTurns(const RGBAImage& image, int quarterTurns);

} // namespace corvane::platform
