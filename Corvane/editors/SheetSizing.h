#pragma once

#include <QSizeF>
#include <optional>

namespace corvane {

// The size of the large media sheets and windows: the content area of the
// window they belong to less 48 x 40 points, or the screen's available area
// less the same without a window, 1232 x 760 with neither, never below
// 760 x 560. GUI thread only (it reads the application's windows).
QSizeF preferredSheetSize();

// The rule itself, for a window's content area and the screen's available
// area as found.
QSizeF preferredSheetSize(const std::optional<QSizeF>& windowContent,
                          const std::optional<QSizeF>& screenArea);

} // namespace corvane
