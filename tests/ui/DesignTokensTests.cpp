#include "Corvane/ui/DesignTokens.h"
#include "Corvane/ui/Symbols.h"
#include "Corvane/ui/TextFormatting.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace corvane {
namespace {

QPalette paletteWithWindow(const QColor& window) {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, window);
    return palette;
}

// Restores the application palette when a test changes it.
struct PaletteGuard {
    QPalette saved = QApplication::palette();
    ~PaletteGuard() { QApplication::setPalette(saved); }
};

TEST(DesignTokens, ResolvesEachAppearanceToItsValueAndOpacity) {
    struct Case {
        const char* name;
        ColorToken token;
        QRgb dark;
        double darkAlpha;
        QRgb light;
        double lightAlpha;
    };
    using namespace tokens;
    const Case cases[] = {
        {"accent", colorAccent, 0x6A4FF5, 1, 0x6647F0, 1},
        {"accentStrong", colorAccentStrong, 0xA897FF, 1, 0x5B3FE0, 1},
        {"windowBackground", colorWindowBackground, 0x1C1C1E, 1, 0xFFFFFF, 1},
        {"error", colorError, 0xFF6961, 1, 0xC4271D, 1},
        {"contrastForeground", colorContrastForeground, 0xFFFFFF, 1, 0x1D1D1F, 1},
        {"scrim", colorScrim, 0x000000, 0.55, 0xFFFFFF, 0.85},
        {"mediaCanvas", colorMediaCanvas, 0x0B0B0C, 1, 0x0B0B0C, 1},
        {"mediaLabelBackground", colorMediaLabelBackground, 0x18181A, 0.78, 0x18181A, 0.78},
    };
    for (const Case& c : cases) {
        const QColor dark = c.token.resolved(Appearance::dark);
        const QColor light = c.token.resolved(Appearance::light);
        EXPECT_EQ(dark.rgb() & 0xFFFFFF, c.dark) << c.name;
        EXPECT_NEAR(dark.alphaF(), c.darkAlpha, 0.003) << c.name;
        EXPECT_EQ(light.rgb() & 0xFFFFFF, c.light) << c.name;
        EXPECT_NEAR(light.alphaF(), c.lightAlpha, 0.003) << c.name;
    }
}

TEST(DesignTokens, FollowTheApplicationPaletteWithoutRebuilding) {
    PaletteGuard guard;
    const ColorToken& accent = tokens::colorAccent;

    QApplication::setPalette(paletteWithWindow(QColor(0x20, 0x20, 0x22)));
    EXPECT_EQ(currentAppearance(), Appearance::dark);
    EXPECT_EQ(accent.resolved().rgb() & 0xFFFFFF, 0x6A4FF5u);

    QApplication::setPalette(paletteWithWindow(QColor(0xF0, 0xF0, 0xF0)));
    EXPECT_EQ(currentAppearance(), Appearance::light);
    EXPECT_EQ(accent.resolved().rgb() & 0xFFFFFF, 0x6647F0u);

    // Mid-grey windows: lightness just below one half counts as dark.
    EXPECT_EQ(appearanceOf(paletteWithWindow(QColor(126, 126, 126))), Appearance::dark);
    EXPECT_EQ(appearanceOf(paletteWithWindow(QColor(129, 129, 129))), Appearance::light);
}

TEST(DesignTokens, FontsScaleFromTheApplicationFont) {
    const double body = bodyPixelSize();
    EXPECT_EQ(fontBody().pixelSize(), static_cast<int>(std::lround(body)));
    EXPECT_GT(fontTitleBold().pixelSize(), fontTitle2Semibold().pixelSize());
    EXPECT_GT(fontTitle2Semibold().pixelSize(), fontTitle3Semibold().pixelSize());
    EXPECT_GT(fontTitle3Semibold().pixelSize(), fontBody().pixelSize());
    EXPECT_GT(fontBody().pixelSize(), fontCallout().pixelSize());
    EXPECT_GT(fontCallout().pixelSize(), fontSubheadline().pixelSize());
    EXPECT_EQ(fontHeadline().weight(), QFont::Bold);
    EXPECT_EQ(fontSubheadlineSemibold().weight(), QFont::DemiBold);
}

TEST(Symbols, EveryNamedSymbolRendersFromTheCompiledResources) {
    const char* names[] = {"arrow.triangle.2.circlepath",
                           "checkmark",
                           "checkmark.circle.fill",
                           "circle",
                           "clock",
                           "crop",
                           "exclamationmark.circle",
                           "exclamationmark.circle.fill",
                           "exclamationmark.triangle.fill",
                           "film.stack",
                           "folder",
                           "photo",
                           "photo.on.rectangle.angled",
                           "play.rectangle",
                           "plus",
                           "rectangle.split.2x1",
                           "scissors",
                           "square.and.arrow.down",
                           "square.stack.3d.up",
                           "timeline.selection",
                           "trash",
                           "video",
                           "video.badge.plus",
                           "xmark",
                           "xmark.circle"};
    for (const char* name : names) {
        const QImage image = symbols::pixmap(QString::fromLatin1(name), QSize(24, 24), Qt::red)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) > 128) {
                    EXPECT_EQ(qRed(pixel), 255) << name;
                    ++inked;
                }
            }
        }
        EXPECT_GT(inked, 10) << name;
        EXPECT_FALSE(symbols::icon(QString::fromLatin1(name)).isNull()) << name;
    }
    EXPECT_FALSE(symbols::has(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(symbols::icon(QStringLiteral("no.such.symbol")).isNull());
}

TEST(FormatDuration, RoundsToWholeSecondsAndNeverFails) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "0:00"},
        {59.4, "0:59"},
        {59.5, "1:00"},
        {83.4, "1:23"},
        {600, "10:00"},
        {3600, "60:00"},
        {-3, "0:00"},
        {-0.4, "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {-std::numeric_limits<double>::infinity(), "0:00"},
        {std::numeric_limits<double>::infinity(), "--:--"},
        {1e300, "--:--"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatDuration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    }
}

} // namespace
} // namespace corvane
