#include "Corvane/editors/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace corvane {

QRect constrainToArea(const QRect& frame, const QRect& area, const QSize& minimum) {
    const int width = std::max(std::min(frame.width(), area.width()), minimum.width());
    const int height = std::max(std::min(frame.height(), area.height()), minimum.height());
    // The right and bottom edges are pulled in first so that, when the frame
    // is larger than the area, its top-left corner (and title bar) stays in.
    const int x = std::max(std::min(frame.x(), area.x() + area.width() - width), area.x());
    const int y = std::max(std::min(frame.y(), area.y() + area.height() - height), area.y());
    return {x, y, width, height};
}

QRect placeRestoredFrame(const QRect& saved, const QSize& minimum,
                         const std::vector<QRect>& screens) {
    const QRect grown(saved.topLeft(), saved.size().expandedTo(minimum));
    if (screens.empty()) {
        return grown;
    }
    const QPoint centre = grown.center();
    const auto under = std::find_if(screens.begin(), screens.end(),
                                    [&](const QRect& area) { return area.contains(centre); });
    const QRect& area = under != screens.end() ? *under : screens.front();
    return constrainToArea(grown, area, minimum);
}

std::vector<QRect> availableScreenAreas() {
    std::vector<QRect> areas;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) {
        areas.push_back(primary->availableGeometry());
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) {
            areas.push_back(screen->availableGeometry());
        }
    }
    return areas;
}

} // namespace corvane
