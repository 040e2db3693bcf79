#include "Corvane/editors/Checkerboard.h"
#include "Corvane/editors/ComparisonCanvas.h"
#include "Corvane/editors/ComparisonView.h"
#include "Corvane/editors/SheetSizing.h"
#include "Corvane/editors/UnavailableView.h"
#include "Corvane/ui/SymbolLabel.h"
#include "Corvane/ui/DesignTokens.h"
#include "tests/model/ModelFakes.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(SheetSizingTest, WindowOrScreenLessMarginsNeverBelowTheMinimum) {
    struct Row {
        std::optional<QSizeF> window;
        std::optional<QSizeF> screen;
        QSizeF size;
    };
    const Row rows[] = {
        {QSizeF(1440, 900), QSizeF(2560, 1400), {1392, 860}},
        {QSizeF(800, 600), std::nullopt, {760, 560}},
        {QSizeF(300, 200), QSizeF(2560, 1400), {760, 560}},
        {std::nullopt, QSizeF(1920, 1040), {1872, 1000}},
        {std::nullopt, std::nullopt, {1232, 760}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(preferredSheetSize(row.window, row.screen), row.size);
    }
}

TEST(ComparisonCanvasTest, DividerFollowsPressesAndStepsWithinBounds) {
    EXPECT_DOUBLE_EQ(ComparisonCanvas::dividerForPress(200, 800), 0.25);
    EXPECT_DOUBLE_EQ(ComparisonCanvas::dividerForPress(-10, 800), 0);
    EXPECT_DOUBLE_EQ(ComparisonCanvas::dividerForPress(900, 800), 1);
    EXPECT_DOUBLE_EQ(ComparisonCanvas::dividerForPress(0.4, 0.5), 0.4); // narrower than 1
    EXPECT_DOUBLE_EQ(ComparisonCanvas::steppedDivider(0.98, 1), 1);
    EXPECT_DOUBLE_EQ(ComparisonCanvas::steppedDivider(0.02, -1), 0);
    EXPECT_EQ(ComparisonCanvas::accessibilityValue(0.5), "Divider at 50 percent");
    EXPECT_EQ(ComparisonCanvas::accessibilityValue(0.999), "Divider at 99 percent");
}

TEST(ComparisonCanvasTest, CheckerboardCoversPartialCellsStartingFilled) {
    QImage image(100, 30, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawCheckerboard(painter, QSizeF(100, 30), Qt::black);
    painter.end();
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 255);   // row 0, column 0
    EXPECT_EQ(qAlpha(image.pixel(13, 1)), 0);    // row 0, column 1
    EXPECT_EQ(qAlpha(image.pixel(13, 13)), 255); // row 1, column 1
    EXPECT_EQ(qAlpha(image.pixel(97, 25)), 255); // row 2, column 8: partial, drawn
}

class ComparisonViewTest : public ::testing::Test {
protected:
    modeltest::ModelWorld world;
    std::unique_ptr<AppModel> model = world.makeModel();

    std::filesystem::path picture(const std::string& name, Qt::GlobalColor color) {
        const auto path = world.media(name);
        if (std::filesystem::exists(path)) {
            return path; // never rewritten while a decode may be reading it
        }
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(color);
        image.save(QString::fromStdString(path.string()));
        return path;
    }

    PreviewState ready(std::vector<std::string> warnings = {}) {
        PreviewState::Ready state;
        state.sourceURL = picture("source.png", Qt::red);
        state.outputURL = picture("output.png", Qt::blue);
        state.result.fileSize = 1234567;
        state.result.warnings = std::move(warnings);
        return {state};
    }

    std::unique_ptr<ComparisonView> open() {
        model->setPreviewState(ready());
        model->setIsComparisonPresented(true);
        auto view = std::make_unique<ComparisonView>(*model);
        view->show();
        return view;
    }
};

TEST_F(ComparisonViewTest, ReadyPreviewShowsSizeCanvasAndAPressMovesTheDivider) {
    auto view = open();
    EXPECT_EQ(view->sizeText(), "Exact encoded size: 1.2 MB");
    EXPECT_EQ(view->placeholder(), nullptr);
    EXPECT_TRUE(view->warningsText().isEmpty());
    ComparisonCanvas* canvas = view->canvas();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return canvas->state() != ComparisonCanvas::State::loading; }));
    EXPECT_EQ(canvas->state(), ComparisonCanvas::State::loaded);
    EXPECT_DOUBLE_EQ(view->divider(), 0.5);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(canvas->width() / 4, 10));
    EXPECT_NEAR(view->divider(), 0.25, 0.01);
    EXPECT_EQ(canvas->accessibleDescription(),
              ComparisonCanvas::accessibilityValue(view->divider()));

    // A re-render keeps the divider where the user left it.
    model->setPreviewState(PreviewState::loading());
    EXPECT_EQ(view->placeholder()->title(), "Encoding preview…");
    EXPECT_TRUE(view->sizeText().isEmpty());
    model->setPreviewState(ready({"One.", "Two."}));
    EXPECT_NEAR(view->divider(), 0.25, 0.01);
    EXPECT_EQ(view->warningsText(), "One. Two.");
}

// The warnings' symbol is drawn in the warning colour, their text in the
// text colour.
TEST_F(ComparisonViewTest, TheWarningSymbolIsDrawnInTheWarningColour) {
    auto view = open();
    model->setPreviewState(ready({"Colour profile dropped."}));
    auto* warnings = view->findChild<SymbolLabel*>(QStringLiteral("previewWarnings"));
    ASSERT_NE(warnings, nullptr);
    ASSERT_NE(warnings->iconLabel(), nullptr);
    const QImage icon = warnings->iconLabel()->pixmap().toImage();
    ASSERT_FALSE(icon.isNull());
    // The most opaque pixel is the symbol's own colour, not an edge blend.
    QColor strongest(Qt::transparent);
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor pixel = icon.pixelColor(x, y);
            if (pixel.alpha() > strongest.alpha()) {
                strongest = pixel;
            }
        }
    }
    const QColor warning = tokens::colorWarning.resolved();
    EXPECT_EQ(strongest.rgb(), warning.rgb()) << strongest.name().toStdString();
}

TEST_F(ComparisonViewTest, OtherStatesShowTheirPlaceholders) {
    auto view = open();
    model->setPreviewState(PreviewState::failed("Could not encode <b>x</b>: no room."));
    ASSERT_NE(view->placeholder(), nullptr);
    EXPECT_EQ(view->placeholder()->title(), "Preview failed");
    EXPECT_EQ(view->placeholder()->symbol(), "exclamationmark.triangle");
    EXPECT_EQ(view->placeholder()->description(), "Could not encode <b>x</b>: no room.");
    model->setPreviewState(PreviewState::unavailable());
    EXPECT_EQ(view->placeholder()->title(), "No preview");
    EXPECT_EQ(view->placeholder()->symbol(), "rectangle.split.2x1");
}

TEST_F(ComparisonViewTest, UnreadableFilesShowCouldNotLoad) {
    PreviewState::Ready state;
    state.sourceURL = world.touch("gone.png"); // not an image
    state.outputURL = world.media("never-written.webp");
    model->setPreviewState({state});
    ComparisonView view(*model);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view.canvas()->state() != ComparisonCanvas::State::loading; }));
    EXPECT_EQ(view.canvas()->state(), ComparisonCanvas::State::failed);
}

TEST_F(ComparisonViewTest, DoneOrReturnClosesAndClearsThePresentationFlag) {
    for (bool viaReturn : {false, true}) {
        auto view = open();
        if (viaReturn) {
            QTest::keyClick(view.get(), Qt::Key_Return);
        } else {
            view->doneButton()->click();
        }
        EXPECT_FALSE(view->isVisible());
        EXPECT_FALSE(model->isComparisonPresented());
        EXPECT_DOUBLE_EQ(open()->divider(), 0.5); // a new sheet starts in the middle
    }
}

} // namespace
} // namespace corvane
