#include "Corvane/shell/Badges.h"
#include "Corvane/shell/DesignTokens.h"
#include "Corvane/shell/Symbols.h"
#include "Corvane/shell/TextFormatting.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <gtest/gtest.h>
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

TEST(StatusBadge, ShowsTheStatesTitleSymbolAndColours) {
    struct Case {
        ItemStatus status;
        const char* title;
        const char* symbol;
        QRgb darkForeground;
        QRgb darkBackground;
    };
    const Case cases[] = {
        {ItemStatus::completed, "Done", "checkmark", 0x3DDC97, 0x1D3329},
        {ItemStatus::failed, "Failed", "exclamationmark.circle", 0xFF6961, 0x3A2224},
        {ItemStatus::ready, "Ready", "circle", 0x64B5FF, 0x1F2E3D},
        {ItemStatus::queued, "Queued", "clock", 0xA897FF, 0x2C2840},
        {ItemStatus::cancelled, "Cancelled", "xmark", 0xAEAEB5, 0x333337},
    };
    for (const Case& c : cases) {
        const AttributeBadge badge = statusBadge(c.status);
        EXPECT_EQ(badge.title, QString::fromLatin1(c.title));
        EXPECT_EQ(badge.systemImage, QString::fromLatin1(c.symbol));
        EXPECT_TRUE(symbols::has(badge.systemImage)) << c.symbol;
        EXPECT_EQ(badge.foreground.resolved(Appearance::dark).rgb() & 0xFFFFFF, c.darkForeground)
            << c.title;
        EXPECT_EQ(badge.background.resolved(Appearance::dark).rgb() & 0xFFFFFF, c.darkBackground)
            << c.title;
    }
}

TEST(AttributeBadge, GrowsWithItsTitleInsteadOfTruncating) {
    const AttributeBadge shortBadge{QStringLiteral("Done"), QStringLiteral("checkmark"),
                                    tokens::colorSuccess, tokens::colorSuccessBackground};
    AttributeBadge longBadge = shortBadge;
    longBadge.title = QString(80, QLatin1Char('W'));

    const QFontMetricsF metrics(fontSubheadlineSemibold());
    EXPECT_GE(longBadge.size().width(), metrics.horizontalAdvance(longBadge.title) + 5 + 7);
    EXPECT_EQ(longBadge.size().height(), shortBadge.size().height());

    AttributeBadgeWidget widget(longBadge);
    EXPECT_EQ(widget.minimumSizeHint().width(), static_cast<int>(longBadge.size().width()));
}

// Every symbol is compiled in and draws something: a missing or broken
// SVG would leave blank badges and buttons on machines without a theme.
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

TEST(TileSelection, FocusWithoutSelectionDrawsOnlyTheOuterRing) {
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QRectF tile(20, 20, 60, 60);
    {
        QPainter painter(&image);
        const TileSelection look{false, true};
        look.paintBackground(painter, tile, Appearance::light);
        look.paintForeground(painter, tile, Appearance::light);
    }
    EXPECT_EQ(qAlpha(image.pixel(50, 50)), 0);   // no fill
    EXPECT_EQ(qAlpha(image.pixel(21, 50)), 0);   // no stroke at the tile's edge
    EXPECT_GT(qAlpha(image.pixel(16, 50)), 100); // the ring 5 points outside
    EXPECT_EQ(qAlpha(image.pixel(12, 50)), 0);   // and nothing beyond it

    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        const TileSelection look{true, false};
        look.paintBackground(painter, tile, Appearance::light);
        look.paintForeground(painter, tile, Appearance::light);
    }
    EXPECT_EQ(image.pixel(50, 50), tokens::colorAccentTint.resolved(Appearance::light).rgba());
    EXPECT_EQ(image.pixel(20, 50) & 0xFFFFFF, 0x5B3FE0u); // stroke inside the edge
    EXPECT_EQ(qAlpha(image.pixel(16, 50)), 0);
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
