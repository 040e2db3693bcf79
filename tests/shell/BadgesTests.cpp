#include "Corvane/shell/Badges.h"
#include "Corvane/ui/DesignTokens.h"
#include "Corvane/ui/Symbols.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace corvane {
namespace {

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
        {ItemStatus::exporting, "Exporting", "arrow.triangle.2.circlepath", 0xA897FF, 0x2C2840},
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

} // namespace
} // namespace corvane
