/*
 * Drives the crop sheet as a user would. Each test builds a view over a picture written to a
 * temporary directory and waits until the image has loaded or failed. It then picks aspects
 * through the combo box, drags on the canvas, or presses buttons and keys. Finally it checks the
 * region handed to the apply callback, the dialog result and the size text. The fixture's applied
 * vector collects every region the callback receives, so an empty vector means nothing was
 * applied. The last two tests cover the canvas's backdrop behind transparent pixels and how
 * presentForModel ties the sheet to the model's editing asset.
 */
#include "Corvane/editors/CropCanvas.h"
#include "Corvane/editors/CropEditorView.h"
#include "Corvane/ui/DesignTokens.h"
#include "tests/support/TempDir.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

namespace corvane {
namespace {

// Regions are compared as fractions of the image, so 1e-9 allows only floating-point noise.
constexpr double tolerance = 1e-9;

void expectRegion(const CropRegion& actual, const CropRegion& expected, double within = tolerance) {
    EXPECT_NEAR(actual.x(), expected.x(), within);
    EXPECT_NEAR(actual.y(), expected.y(), within);
    EXPECT_NEAR(actual.width(), expected.width(), within);
    EXPECT_NEAR(actual.height(), expected.height(), within);
}

class CropEditorViewTest : public ::testing::Test {
protected:
    // A small picture on disk standing for a 4000 x 3000 photo.
    ImportedAsset photo(bool readable = true) {
        ImportedAsset asset;
        asset.id = platform::Uuid::random();
        asset.sourceURL = dir / "photo.png";
        if (readable) {
            // The saved picture is only 80 x 60, while the descriptor below claims 4000 x 3000;
            // the size texts and aspect results checked in the tests follow the descriptor, not
            // the pixels on disk.
            QImage image(80, 60, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            image.save(QString::fromStdString(asset.sourceURL.string()));
        } else {
            // Plain text under a .png name, so loading fails and the view takes its missing-image
            // path.
            std::ofstream(asset.sourceURL) << "not an image";
        }
        asset.descriptor.pixelSize = {4000, 3000};
        return asset;
    }

    std::unique_ptr<CropEditorView> open(CropRegion initial = CropRegion::full(),
                                         bool readable = true) {
        // The callback appends to applied, which the tests read to see whether Apply ran and what
        // it stored.
        auto view = std::make_unique<CropEditorView>(
            photo(readable), initial,
            [this](const CropRegion& region) { applied.push_back(region); });
        view->resize(900, 700);
        view->show();
        // Loading finishes asynchronously, so the view is polled until it reports either outcome
        // before any test acts on it.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return view->isImageLoaded() || view->isImageMissing(); }));
        return view;
    }

    static void choose(CropEditorView& view, CropAspect aspect) {
        // The picker's index is taken straight from the enum value, so this relies on its entries
        // following the CropAspect order.
        const int index = static_cast<int>(aspect);
        view.aspectPicker()->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, which Qt raises only for user choices, so
        // the signal is emitted by hand as a user's pick would.
        Q_EMIT view.aspectPicker()->activated(index);
    }

    testsupport::TempDir dir;
    std::vector<CropRegion> applied;
};

TEST_F(CropEditorViewTest, SquarePresetOnA4By3ImageAppliesTheCentredSquare) {
    auto view = open();
    EXPECT_EQ(view->aspect(), CropAspect::free);
    EXPECT_EQ(view->sizeText(), "Crop: 4,000 × 3,000 px");
    choose(*view, CropAspect::square);
    EXPECT_EQ(view->sizeText(), "Crop: 3,000 × 3,000 px");
    view->applyButton()->click();
    ASSERT_EQ(applied.size(), 1u);
    // A 3000 x 3000 square centred in 4000 x 3000 gives x = (4000 - 3000) / 2 / 4000 = 0.125,
    // width = 3000 / 4000 = 0.75, and full height.
    expectRegion(applied[0], {0.125, 0, 0.75, 1});
    EXPECT_EQ(view->result(), QDialog::Accepted);
}

TEST_F(CropEditorViewTest, CancelEscapeAndFreeChangeNothingAndReturnApplies) {
    const CropRegion stored{0.1, 0.1, 0.5, 0.4};
    {
        auto view = open(stored);
        choose(*view, CropAspect::free);
        // Choosing free keeps the stored region rather than resetting it.
        expectRegion(view->crop(), stored);
        view->cancelButton()->click();
    }
    {
        auto view = open(stored);
        QTest::keyClick(view.get(), Qt::Key_Escape);
        EXPECT_EQ(view->result(), QDialog::Rejected);
    }
    // Neither the cancel button nor Escape reached the callback.
    EXPECT_TRUE(applied.empty());
    auto view = open(stored);
    // Return acts as Apply and hands over the stored region unchanged.
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_EQ(applied.size(), 1u);
    expectRegion(applied[0], stored);
}

TEST_F(CropEditorViewTest, ResetShowsTheWholeImageAndFree) {
    auto view = open(CropRegion(0.125, 0, 0.75, 1));
    EXPECT_EQ(view->aspect(), CropAspect::square); // inferred when the sheet opens
    view->resetButton()->click();
    expectRegion(view->crop(), CropRegion::full());
    EXPECT_EQ(view->aspect(), CropAspect::free);
    EXPECT_EQ(view->aspectPicker()->currentText(), "Free");
    EXPECT_EQ(view->sizeText(), "Crop: 4,000 × 3,000 px");
}

TEST_F(CropEditorViewTest, CornerDragOutAndBackRestoresTheRegionAndRepickingDoesNotRefit) {
    auto view = open(CropRegion(0.2, 0.2, 0.5, 0.5));
    CropCanvas* canvas = view->canvas();
    const CropRegion start = view->crop();
    // The press lands on the region's bottom-right corner, so the drag resizes rather than moves.
    const QPoint corner = canvas->regionRect().bottomRight().toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, corner);
    // A jump of 500 x 400 points runs past the image edge, so the region is clamped on the way
    // out.
    QTest::mouseMove(canvas, corner + QPoint(500, 400));
    EXPECT_NE(view->crop(), start);
    EXPECT_NE(view->sizeText(), CropEditorView::sizeText({4000, 3000}, start)); // follows live
    QTest::mouseMove(canvas, corner);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, corner);
    // Back at the press point the region returns to its start, because the drag is measured from
    // the press and the clamp leaves no trace.
    expectRegion(view->crop(), start, 1e-3); // within the rounding of one pixel

    choose(*view, CropAspect::fourThree);
    // fitted is whatever the 4:3 pick produced; the move below is compared with it.
    const CropRegion fitted = view->crop();
    // A press at the centre grabs the region's body, so this drag moves the region.
    QTest::mousePress(canvas, Qt::LeftButton, {}, canvas->regionRect().center().toPoint());
    QTest::mouseMove(canvas, canvas->regionRect().center().toPoint() + QPoint(-40, -30));
    QTest::mouseRelease(canvas, Qt::LeftButton);
    const CropRegion moved = view->crop();
    EXPECT_NE(moved, fitted);
    EXPECT_NEAR(moved.width(), fitted.width(), tolerance); // a move keeps the size
    // Picking the aspect already shown leaves the moved region as it is instead of fitting it
    // again.
    choose(*view, CropAspect::fourThree);
    EXPECT_EQ(view->crop(), moved);
}

TEST_F(CropEditorViewTest, UnreadableImageShowsPlaceholderButTheSheetStillWorks) {
    auto view = open(CropRegion::full(), false);
    EXPECT_TRUE(view->isImageMissing());
    // The placeholder is looked up by its object name, so renaming it breaks this test.
    auto* missing = view->findChild<QWidget*>(QStringLiteral("imageMissing"));
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->isVisible());
    choose(*view, CropAspect::square);
    view->applyButton()->click();
    ASSERT_EQ(applied.size(), 1u);
    // Aspect arithmetic uses the descriptor's 4000 x 3000, so the centred square is the same as
    // with a readable picture.
    expectRegion(applied[0], {0.125, 0, 0.75, 1});
}

} // namespace
} // namespace corvane

#include "tests/model/ModelFakes.h"

namespace corvane {
namespace {

// A transparent picture shows the comparison sheet's checkerboard, not black.
TEST(CropCanvasTest, TransparentPixelsShowTheCheckerboard) {
    testsupport::TempDir dir;
    const auto file = dir / "clear.png";
    QImage clear(96, 72, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    ASSERT_TRUE(clear.save(QString::fromStdString(file.string())));
    ImportedAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = file;
    asset.descriptor.pixelSize = {96, 72};
    CropEditorView view(asset, CropRegion::full(), [](const CropRegion&) {});
    view.resize(900, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.isImageLoaded() || view.isImageMissing(); }));
    ASSERT_TRUE(view.isImageLoaded());

    CropCanvas* canvas = view.canvas();
    // grab renders at the device pixel ratio, so scale converts widget points into pixels of shot.
    const QImage shot = canvas->grab().toImage();
    const QRectF shown = canvas->displayedRect();
    // Ensures the image is drawn large enough for the sample points to fall inside it.
    ASSERT_GT(shown.width(), 40);
    const double scale = shot.width() / static_cast<double>(canvas->width());
    // Inside the first two cells of the top row, clear of the region's border.
    const auto at = [&](double x, double y) {
        return shot.pixelColor(static_cast<int>((shown.left() + x) * scale),
                               static_cast<int>((shown.top() + y) * scale));
    };
    // Points 6 and 18 along the top row fall in neighbouring checker cells, which alternate
    // between the neutral fill and the sheet background; a black pixel would match neither.
    EXPECT_EQ(at(6, 9).rgb(), tokens::colorNeutralFill.resolved().rgb());
    EXPECT_EQ(at(18, 9).rgb(), tokens::colorSheetBackground.resolved().rgb());
}

TEST(CropEditorModelTest, ApplyStoresTheRegionCancelStoresNothingAndClosingEndsEditing) {
    modeltest::ModelWorld world;
    auto model = world.makeModel();
    ImportedAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = world.touch("photo.png");
    asset.descriptor.pixelSize = {4000, 3000};
    model->setAssets({asset});
    // With no editing asset set, presentForModel makes no sheet.
    EXPECT_EQ(CropEditorView::presentForModel(*model, nullptr), nullptr); // nothing edited

    // Cancel runs first, so the empty cropRegions check sees a model nothing has stored into yet;
    // the apply pass then stores the square.
    for (bool apply : {false, true}) {
        SCOPED_TRACE(apply);
        model->setEditingAssetID(asset.id);
        CropEditorView* view = CropEditorView::presentForModel(*model, nullptr);
        ASSERT_NE(view, nullptr);
        // The QPointer turns null once the sheet is deleted, which is how the wait below sees the
        // close.
        QPointer<CropEditorView> sheet = view;
        const int square = static_cast<int>(CropAspect::square);
        view->aspectPicker()->setCurrentIndex(square);
        Q_EMIT view->aspectPicker()->activated(square);
        (apply ? view->applyButton() : view->cancelButton())->click();
        // Both buttons clear the editing asset at once, before the sheet is gone.
        EXPECT_EQ(model->editingAssetID(), std::nullopt);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); })); // deleted on close
        if (apply) {
            expectRegion(model->cropRegion(asset.id), {0.125, 0, 0.75, 1});
        } else {
            EXPECT_TRUE(model->cropRegions().empty());
        }
    }
}

} // namespace
} // namespace corvane
