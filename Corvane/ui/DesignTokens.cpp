/*
 * Resolves the design tokens against the running application. The appearance comes from the
 * lightness of the palette's window colour, colour tokens become QColors with a per-appearance
 * opacity, and font tokens become system fonts scaled from the application font's pixel size.
 * font() takes a style's size on a 13-pixel ramp and multiplies it by bodyPixelSize()/13, so each
 * call reflects the current application font.
 */
#include "Corvane/ui/DesignTokens.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace corvane {

Appearance appearanceOf(const QPalette& palette) noexcept {
    // For example, a window colour of 0x1C1C1E counts as dark and 0xFFFFFF as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Appearance::dark
                                                              : Appearance::light;
}

Appearance currentAppearance() noexcept {
    return appearanceOf(QGuiApplication::palette());
}

QColor ColorToken::resolved(Appearance appearance) const {
    const bool isDark = appearance == Appearance::dark;
    QColor color = QColor::fromRgb(isDark ? dark : light);
    // The token's opacity replaces the alpha outright; a scrim in light appearance ends up at
    // alpha 0.85.
    color.setAlphaF(static_cast<float>(isDark ? darkOpacity : lightOpacity));
    return color;
}

double bodyPixelSize() {
    // The application font as the platform renders it; never below a size
    // that keeps the smallest style readable.
    const QFontInfo info(QGuiApplication::font());
    // Uses QFontInfo's pixel size, the size actually rendered, so a font set in points still
    // yields pixels. The result is floored at 12.
    return std::max(12.0, static_cast<double>(info.pixelSize()));
}

QFont systemFont(double pixelSize, QFont::Weight weight, bool monospaced) {
    QFont result =
        monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    // Rounds to whole pixels with a minimum of 1, so zero or negative sizes still produce a valid
    // font.
    result.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    result.setWeight(weight);
    return result;
}

namespace {

// A desktop type ramp in pixels for a 13-pixel body.
struct FontStyle {
    double pixelsAtBody13;
    QFont::Weight weight;
};

FontStyle styleOf(FontToken token) {
    switch (token) {
    case FontToken::titleBold:
        return {22, QFont::Bold};
    case FontToken::title2Semibold:
        return {17, QFont::DemiBold};
    case FontToken::title3Semibold:
        return {15, QFont::DemiBold};
    case FontToken::headline:
        return {13, QFont::Bold};
    case FontToken::body:
        return {13, QFont::Normal};
    case FontToken::bodySemibold:
        return {13, QFont::DemiBold};
    case FontToken::callout:
        return {12, QFont::Normal};
    case FontToken::subheadline:
        return {11, QFont::Normal};
    case FontToken::subheadlineSemibold:
        return {11, QFont::DemiBold};
    }
    // Only reached for a value outside the enum.
    return {13, QFont::Normal};
}

} // namespace

QFont font(FontToken token) {
    const FontStyle style = styleOf(token);
    // For example, a 16-pixel application font gives titleBold 22*16/13 ≈ 27.08, which systemFont
    // rounds to 27. A 10-pixel font is first raised to 12, giving 22*12/13 ≈ 20.3, which rounds to
    // 20.
    return systemFont(bodyPixelSize() * style.pixelsAtBody13 / 13.0, style.weight);
}

} // namespace corvane
