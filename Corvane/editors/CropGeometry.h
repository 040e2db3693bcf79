#pragma once

#include "CorvaneKit/image/CropRegion.h"

#include <array>
#include <optional>
#include <string_view>

namespace corvane {

// A corner handle of the crop overlay; its opposite corner stays fixed
// while it is dragged.
enum class CropCorner { topLeft, topRight, bottomLeft, bottomRight };

inline constexpr std::array<CropCorner, 4> allCropCorners{
    CropCorner::topLeft, CropCorner::topRight, CropCorner::bottomLeft, CropCorner::bottomRight};

std::string_view accessibilityLabel(CropCorner corner) noexcept;

// A translation or size in display points.
struct PointSize {
    double width = 0;
    double height = 0;
};

// The drag geometry of the crop overlay. Each operation takes the region as
// it was when the drag began, the drag's total translation and the size of
// the displayed image in points, and returns the new region, clamped like
// CropRegion's constructor. Pure; never fail.
struct CropGeometry {
    // The region moved by the translation, pinned inside the image.
    static CropRegion moveCrop(const CropRegion& start, PointSize translation, PointSize display);
    // The region with the corner's two edges moved, each stopping at the
    // image edge and keeping at least 44 points (at most a quarter of the
    // image) from the opposite edge.
    static CropRegion resizeCropFromCorner(CropCorner corner, const CropRegion& start,
                                           PointSize translation, PointSize display);
    // The region grown from the opposite corner keeping the pixel ratio
    // `ratio` (width / height, positive): the translation is projected onto
    // the ratio's line, limited by the room to the image edge, and the
    // shorter side kept at 44 points at least where there is room.
    static CropRegion resizeCropLockedAspect(CropCorner corner, const CropRegion& start,
                                             PointSize translation, PointSize display,
                                             double ratio);
    // The corner drag: locked when a ratio is given, else free.
    static CropRegion resizeCrop(CropCorner corner, const CropRegion& start, PointSize translation,
                                 PointSize display, std::optional<double> lockedRatio);
};

} // namespace corvane
