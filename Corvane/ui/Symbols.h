#pragma once

#include "Corvane/ui/DesignTokens.h"

#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

// The symbols the interface names ("trash", "clock", "checkmark.circle.fill"…)
// drawn as our own monochrome SVG icons, compiled in, so that a machine
// without an icon theme still shows them. Views keep the symbol's name so
// tests can check which symbol shows without looking at pixels.
// GUI thread only.
namespace corvane::symbols {

// True when `name` is one of our symbols.
bool has(const QString& name);

// The freedesktop icon name that stands for the symbol in an icon theme,
// or an empty string when the naming scheme has none.
QString freedesktopName(const QString& name);

// For menus and tool buttons: the theme's icon when the theme has one,
// otherwise ours drawn in the palette's text colour (greyed when disabled).
// An unknown name gives a null icon.
QIcon icon(const QString& name);

// Ours always, drawn in `color` (badges, tiles: colours from the tokens).
QIcon tintedIcon(const QString& name, const QColor& color);

// Draws the symbol fitted into `rect` (aspect kept, centred) in `color`.
// An unknown name draws nothing.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

// The symbol as a pixmap of `logicalSize` pixels at `devicePixelRatio`.
QPixmap pixmap(const QString& name, const QSize& logicalSize, const QColor& color,
               qreal devicePixelRatio = 1.0);

} // namespace corvane::symbols
