#include "CorvaneKit/video/VideoPictureToneMapper.h"

#include "CorvaneKit/platform/imageio/PixelImage.h"
#include "CorvaneKit/platform/imageio/VideoPictureToneMapping.h"

#include <cstdint>

namespace corvane {
namespace {

using platform::ColorPrimaries;
using platform::TransferFunction;

// H.273 code points of the tags; unspecified primaries count as BT.2020, the
// primaries of almost every PQ and HLG video.
std::uint16_t primariesCode(std::optional<ColorPrimaries> primaries) {
    switch (primaries.value_or(ColorPrimaries::itu2020)) {
    case ColorPrimaries::itu709_2:
        return 1;
    case ColorPrimaries::ebu3213:
        return 5;
    case ColorPrimaries::smpteC:
        return 6;
    case ColorPrimaries::itu2020:
        return 9;
    case ColorPrimaries::dciP3:
        return 11;
    case ColorPrimaries::p3D65:
        return 12;
    }
    return 9;
}

std::shared_ptr<const platform::RGBAImage> toneMap(const platform::HDRSignalPicture& picture) {
    const std::uint16_t transfer =
        picture.transfer == TransferFunction::itu2100HLG ? std::uint16_t{18} : std::uint16_t{16};
    try {
        std::optional<std::vector<std::uint8_t>> pixels = platform::toneMapVideoPicture(
            picture.rgb, picture.width, picture.height, primariesCode(picture.primaries), transfer);
        if (!pixels) {
            return nullptr;
        }
        return std::make_shared<const platform::RGBAImage>(
            platform::RGBAImage{picture.width, picture.height, std::move(*pixels)});
    } catch (const platform::ImageOperationError&) {
        return nullptr;
    }
}

} // namespace

const platform::HDRPictureToneMapper& videoPictureToneMapper() {
    static const platform::HDRPictureToneMapper mapper = toneMap;
    return mapper;
}

} // namespace corvane
