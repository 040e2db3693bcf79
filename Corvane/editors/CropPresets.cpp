#include "Corvane/editors/CropPresets.h"

#include <cmath>

namespace corvane {
namespace {

struct AspectRow {
    CropAspect aspect;
    std::string_view raw;
    std::string_view title;
};

constexpr std::array<AspectRow, 5> aspectRows{{
    {CropAspect::free, "free", "Free"},
    {CropAspect::original, "original", "Original"},
    {CropAspect::square, "square", "1 : 1"},
    {CropAspect::fourThree, "fourThree", "4 : 3"},
    {CropAspect::sixteenNine, "sixteenNine", "16 : 9"},
}};

constexpr double wholeImageTolerance = 1e-4;
constexpr double ratioTolerance = 0.005;

double sourceRatio(PixelSize source) noexcept {
    return static_cast<double>(std::max<std::int64_t>(source.width, 1)) /
           static_cast<double>(std::max<std::int64_t>(source.height, 1));
}

bool isWholeImage(const CropRegion& region) noexcept {
    return std::abs(region.x()) < wholeImageTolerance &&
           std::abs(region.y()) < wholeImageTolerance &&
           std::abs(region.width() - 1) < wholeImageTolerance &&
           std::abs(region.height() - 1) < wholeImageTolerance;
}

} // namespace

std::string_view rawValue(CropAspect aspect) noexcept {
    return aspectRows[static_cast<std::size_t>(aspect)].raw;
}

std::optional<CropAspect> cropAspectFromRawValue(std::string_view raw) noexcept {
    for (const AspectRow& row : aspectRows) {
        if (row.raw == raw) {
            return row.aspect;
        }
    }
    return std::nullopt;
}

std::string_view title(CropAspect aspect) noexcept {
    return aspectRows[static_cast<std::size_t>(aspect)].title;
}

std::optional<double> lockRatio(CropAspect aspect, PixelSize source) noexcept {
    switch (aspect) {
    case CropAspect::free:
        return std::nullopt;
    case CropAspect::original:
        return sourceRatio(source);
    case CropAspect::square:
        return 1.0;
    case CropAspect::fourThree:
        return 4.0 / 3.0;
    case CropAspect::sixteenNine:
        return 16.0 / 9.0;
    }
    return std::nullopt;
}

CropAspect inferCropAspect(PixelSize source, const CropRegion& region) noexcept {
    if (isWholeImage(region)) {
        return CropAspect::free;
    }
    const double w = static_cast<double>(std::max<std::int64_t>(source.width, 1));
    const double h = static_cast<double>(std::max<std::int64_t>(source.height, 1));
    const double ratio = (region.width() * w) / (region.height() * h);
    for (CropAspect aspect : {CropAspect::original, CropAspect::square, CropAspect::fourThree,
                              CropAspect::sixteenNine}) {
        const double target = *lockRatio(aspect, source);
        if (std::abs(ratio - target) / target < ratioTolerance) {
            return aspect;
        }
    }
    return CropAspect::free;
}

} // namespace corvane
