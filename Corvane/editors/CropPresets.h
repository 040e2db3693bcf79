#pragma once

#include "CorvaneKit/core/PixelSize.h"
#include "CorvaneKit/image/CropRegion.h"

#include <array>
#include <optional>
#include <string_view>

namespace corvane {

// The crop sheet's aspect presets, in menu order. Raw values are the case
// names.
enum class CropAspect { free, original, square, fourThree, sixteenNine };

inline constexpr std::array<CropAspect, 5> allCropAspects{CropAspect::free, CropAspect::original,
                                                          CropAspect::square, CropAspect::fourThree,
                                                          CropAspect::sixteenNine};

std::string_view rawValue(CropAspect aspect) noexcept;
std::optional<CropAspect> cropAspectFromRawValue(std::string_view raw) noexcept;
// "Free", "Original", "1 : 1", "4 : 3", "16 : 9".
std::string_view title(CropAspect aspect) noexcept;
// Pixel width / pixel height the preset keeps on a source of `source`; none
// for free.
std::optional<double> lockRatio(CropAspect aspect, PixelSize source) noexcept;

// The preset a stored region corresponds to: free for the whole image, else
// the first of original, square, 4:3 and 16:9 whose ratio the region's
// pixel ratio meets within 0.5 %, else free.
CropAspect inferCropAspect(PixelSize source, const CropRegion& region) noexcept;

} // namespace corvane
