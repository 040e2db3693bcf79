#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

// The application's visual vocabulary: named colours and fonts that every
// view uses instead of literal values. GUI thread only (fonts need the
// application object; colours follow the application palette).
namespace corvane {

// Qt 6.4 has no colour-scheme API, so the appearance is read from the
// palette: dark exactly when the window colour's lightness is below one half.
enum class Appearance { light, dark };

Appearance appearanceOf(const QPalette& palette) noexcept;

// The appearance of the application palette, read on every call so that a
// palette change shows at the next paint.
Appearance currentAppearance() noexcept;

// One colour token: an sRGB value and opacity for each appearance. Fixed
// tokens carry the same value twice. Tokens are resolved at paint time;
// never keep the resolved QColor across paints or an appearance switch
// will not show.
struct ColorToken {
    QRgb dark = 0;
    QRgb light = 0;
    double darkOpacity = 1.0;
    double lightOpacity = 1.0;

    QColor resolved(Appearance appearance) const;
    QColor resolved() const { return resolved(currentAppearance()); }
};

namespace tokens {

constexpr ColorToken dynamicColor(QRgb dark, QRgb light) {
    return {dark, light, 1.0, 1.0};
}
constexpr ColorToken fixedColor(QRgb rgb, double opacity = 1.0) {
    return {rgb, rgb, opacity, opacity};
}

inline constexpr ColorToken colorProgressStrip = dynamicColor(0x2B2B2E, 0xECECEF);
inline constexpr ColorToken colorWindowBackground = dynamicColor(0x1C1C1E, 0xFFFFFF);
inline constexpr ColorToken colorInspectorBackground = dynamicColor(0x252528, 0xF5F5F7);
inline constexpr ColorToken colorSurface = dynamicColor(0x2E2E31, 0xFFFFFF);
inline constexpr ColorToken colorSheetBackground = dynamicColor(0x2A2A2D, 0xFFFFFF);
inline constexpr ColorToken colorNeutralFill = dynamicColor(0x333337, 0xECECEF);
inline constexpr ColorToken colorSeparator = dynamicColor(0x38383C, 0xDCDCE0);
inline constexpr ColorToken colorTextPrimary = dynamicColor(0xF5F5F7, 0x1D1D1F);
inline constexpr ColorToken colorTextSecondary = dynamicColor(0xAEAEB5, 0x5F5F66);
inline constexpr ColorToken colorTextTertiary = dynamicColor(0x9A9AA2, 0x6E6E76);
inline constexpr ColorToken colorAccent = dynamicColor(0x6A4FF5, 0x6647F0);
inline constexpr ColorToken colorAccentStrong = dynamicColor(0xA897FF, 0x5B3FE0);
inline constexpr ColorToken colorAccentTint = dynamicColor(0x2C2840, 0xEFECFD);
inline constexpr ColorToken colorInfo = dynamicColor(0x64B5FF, 0x0A66C2);
inline constexpr ColorToken colorInfoBackground = dynamicColor(0x1F2E3D, 0xE6F0FA);
inline constexpr ColorToken colorSuccess = dynamicColor(0x3DDC97, 0x17784A);
inline constexpr ColorToken colorSuccessBackground = dynamicColor(0x1D3329, 0xE6F3EC);
inline constexpr ColorToken colorWarning = dynamicColor(0xFFB340, 0x9A5B00);
inline constexpr ColorToken colorWarningBackground = dynamicColor(0x3A2F1C, 0xF7EEDF);
inline constexpr ColorToken colorError = dynamicColor(0xFF6961, 0xC4271D);
inline constexpr ColorToken colorErrorBackground = dynamicColor(0x3A2224, 0xFBE9E8);
inline constexpr ColorToken colorProgressTrack = dynamicColor(0x3A3A3E, 0xDCDCE0);
inline constexpr ColorToken colorContrastForeground = dynamicColor(0xFFFFFF, 0x1D1D1F);
inline constexpr ColorToken colorScrim = {0x000000, 0xFFFFFF, 0.55, 0.85};
inline constexpr ColorToken colorMediaCanvas = fixedColor(0x0B0B0C);
inline constexpr ColorToken colorMediaCanvasTranslucent = fixedColor(0x0B0B0C, 0.66);
inline constexpr ColorToken colorMediaLabelBackground = fixedColor(0x18181A, 0.78);
inline constexpr ColorToken colorMediaText = fixedColor(0xF5F5F7);
inline constexpr ColorToken colorMediaSecondaryText = fixedColor(0xB8B8BF);

} // namespace tokens

// The nine text styles. Sizes are in pixels, scaled from the application
// font (the body style) in the proportions of a desktop type ramp, so the
// whole interface follows the user's font size.
enum class FontToken {
    titleBold,
    title2Semibold,
    title3Semibold,
    headline,
    body,
    bodySemibold,
    callout,
    subheadline,
    subheadlineSemibold,
};

QFont font(FontToken token);

// The system font at `pixelSize` and `weight`; monospaced digits when asked
// (the elapsed time, durations over media).
QFont systemFont(double pixelSize, QFont::Weight weight, bool monospaced = false);

// Shorthands named like the tokens, for readability at the call site.
inline QFont fontTitleBold() {
    return font(FontToken::titleBold);
}
inline QFont fontTitle2Semibold() {
    return font(FontToken::title2Semibold);
}
inline QFont fontTitle3Semibold() {
    return font(FontToken::title3Semibold);
}
inline QFont fontHeadline() {
    return font(FontToken::headline);
}
inline QFont fontBody() {
    return font(FontToken::body);
}
inline QFont fontBodySemibold() {
    return font(FontToken::bodySemibold);
}
inline QFont fontCallout() {
    return font(FontToken::callout);
}
inline QFont fontSubheadline() {
    return font(FontToken::subheadline);
}
inline QFont fontSubheadlineSemibold() {
    return font(FontToken::subheadlineSemibold);
}

// Pixel size of the body style: the application font's size in pixels.
double bodyPixelSize();

} // namespace corvane
