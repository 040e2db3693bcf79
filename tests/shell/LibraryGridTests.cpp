#include "Corvane/shell/ImageGridView.h"
#include "Corvane/shell/LibraryGridHeader.h"
#include "Corvane/shell/LibraryGridView.h"
#include "Corvane/shell/LibraryListModel.h"
#include "Corvane/shell/LibraryTiles.h"
#include "Corvane/shell/ThumbnailLoader.h"
#include "Corvane/shell/TileDelegate.h"
#include "Corvane/ui/TokenWidgets.h"
#include "Corvane/shell/VideoGridView.h"
#include "ShellWorld.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace shelltest;

QAction* actionNamed(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

QStringList menuTexts(QMenu& menu) {
    QStringList texts;
    for (QAction* action : menu.actions()) {
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

// An image grid on screen (offscreen), laid out.
struct ImageGridFixture {
    ShellWorld world;
    ThumbnailLoader thumbnails;
    ImageGridView view{*world.model, thumbnails};

    ImageGridFixture() {
        view.resize(1000, 700);
        view.show();
        QApplication::setActiveWindow(&view);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
    }
    LibraryGridView& grid() { return view.grid(); }
    QPoint centreOf(int row) {
        grid().doItemsLayout();
        return grid().visualRect(grid().model()->index(row, 0)).center();
    }
    void click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(grid().viewport(), Qt::LeftButton, modifiers, centreOf(row));
    }
    AppModel::IDSet ids(std::initializer_list<int> rows) {
        AppModel::IDSet set;
        for (int row : rows) {
            set.insert(world.model->assets().at(static_cast<std::size_t>(row)).id);
        }
        return set;
    }
};

TEST(ImageGrid, HeaderCountsImagesAndClearAllWaitsForBatchesAndImports) {
    ImageGridFixture f;
    EXPECT_EQ(f.view.header().countLabel()->text(), QStringLiteral("0 Images"));
    f.world.addImages(1);
    EXPECT_EQ(f.view.header().countLabel()->text(), QStringLiteral("1 Image"));
    f.world.addImages(11);
    EXPECT_EQ(f.view.header().countLabel()->text(), QStringLiteral("12 Images"));

    QToolButton* clearAll = f.view.header().clearAllButton();
    EXPECT_TRUE(clearAll->isEnabled());
    EXPECT_EQ(clearAll->accessibleName(), QStringLiteral("Clear all images"));
    f.world.model->setIsConverting(true);
    EXPECT_FALSE(clearAll->isEnabled());
    f.world.model->setIsConverting(false);
    f.world.model->setIsImporting(true);
    EXPECT_FALSE(clearAll->isEnabled());
    f.world.model->setIsImporting(false);
    clearAll->click();
    EXPECT_TRUE(f.world.model->assets().empty());
    EXPECT_EQ(f.grid().model()->rowCount(), 0);
}

TEST(ImageGrid, ClicksCtrlClicksAndKeysDriveTheModelsSelection) {
    ImageGridFixture f;
    f.world.addImages(4);
    AppModel& model = *f.world.model;

    // Delete does nothing until the grid has focus.
    model.setSelectedIDs(f.ids({3}));
    QTest::keyClick(f.grid().viewport(), Qt::Key_Delete);
    EXPECT_EQ(model.assets().size(), 4u);

    f.click(1);
    EXPECT_EQ(model.selectedIDs(), f.ids({1}));
    EXPECT_TRUE(f.grid().hasFocus());
    f.click(2, Qt::ControlModifier);
    EXPECT_EQ(model.selectedIDs(), f.ids({1, 2}));
    f.click(1, Qt::ControlModifier);
    EXPECT_EQ(model.selectedIDs(), f.ids({2}));
    f.click(0, Qt::ShiftModifier); // Shift is a plain click
    EXPECT_EQ(model.selectedIDs(), f.ids({0}));

    QTest::keyClick(&f.grid(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(model.selectedIDs(), f.ids({0, 1, 2, 3}));
    // The view's own selection mirrors the model's, for accessibility.
    EXPECT_EQ(f.grid().selectionModel()->selectedIndexes().size(), 4);

    f.click(2);
    const platform::Uuid removed = model.assets()[2].id;
    QTest::keyClick(&f.grid(), Qt::Key_Delete);
    ASSERT_EQ(model.assets().size(), 3u);
    for (const ImportedAsset& asset : model.assets()) {
        EXPECT_NE(asset.id, removed);
    }
    EXPECT_EQ(f.grid().model()->rowCount(), 3);
}

TEST(ImageGrid, ContextMenuActsOnItsOwnTileOnly) {
    ImageGridFixture f;
    f.world.addImages(3);
    AppModel& model = *f.world.model;
    model.setSelectedIDs(f.ids({0, 1}));

    std::unique_ptr<QMenu> menu(f.view.makeContextMenu(2));
    EXPECT_EQ(menuTexts(*menu),
              (QStringList{QStringLiteral("Edit Crop…"), QStringLiteral("Preview Comparison"),
                           QStringLiteral("-"), QStringLiteral("Remove")}));
    const platform::Uuid third = model.assets()[2].id;
    actionNamed(*menu, QStringLiteral("Remove"))->trigger();
    ASSERT_EQ(model.assets().size(), 2u);
    EXPECT_NE(model.assets()[0].id, third);
    EXPECT_NE(model.assets()[1].id, third);

    model.setIsConverting(true);
    menu.reset(f.view.makeContextMenu(0));
    EXPECT_FALSE(actionNamed(*menu, QStringLiteral("Edit Crop…"))->isEnabled());
    EXPECT_FALSE(actionNamed(*menu, QStringLiteral("Remove"))->isEnabled());
    EXPECT_TRUE(actionNamed(*menu, QStringLiteral("Preview Comparison"))->isEnabled());
    model.setIsConverting(false);

    menu.reset(f.view.makeContextMenu(1));
    actionNamed(*menu, QStringLiteral("Edit Crop…"))->trigger();
    EXPECT_EQ(model.selectedIDs(), f.ids({1}));
    EXPECT_EQ(model.editingAssetID(), model.assets()[1].id);
}

// Selecting restarts the preview, so the comparison cannot open at once; it
// opens when that image's preview is ready, unless the selection moved on.
TEST(ImageGrid, PreviewComparisonOpensOnceItsPreviewIsReady) {
    ImageGridFixture f;
    f.world.addImages(2);
    AppModel& model = *f.world.model;

    std::unique_ptr<QMenu> menu(f.view.makeContextMenu(1));
    actionNamed(*menu, QStringLiteral("Preview Comparison"))->trigger();
    EXPECT_EQ(model.selectedIDs(), f.ids({1}));
    ASSERT_TRUE(waitUntil([&] { return model.isComparisonPresented(); }));

    model.setIsComparisonPresented(false);
    menu.reset(f.view.makeContextMenu(0));
    actionNamed(*menu, QStringLiteral("Preview Comparison"))->trigger();
    model.setSelectedIDs(f.ids({1})); // moved on before the preview was ready
    ASSERT_TRUE(waitUntil([&] { return model.previewState().is<PreviewState::Ready>(); }));
    QTest::qWait(50);
    EXPECT_FALSE(model.isComparisonPresented());
}

TEST(ImageTile, ShowsCroppedSizeStateBadgesAndMessages) {
    ShellWorld world;
    AppModel& model = *world.model;
    ImportedAsset a = ShellWorld::image("a.jpg", {1280, 960}, 1'500'000);
    a.descriptor.frameCount = 24;
    model.setAssets({a});
    model.setCropRegions({{a.id, CropRegion(0, 0, 0.5, 0.5)}});
    model.setItemState(a.id, LibraryItemState::queued());
    model.setSelectedIDs({a.id});

    TileContent tile = imageTileContent(model, model.assets()[0]);
    EXPECT_EQ(tile.accessibleText, QStringLiteral("a.jpg, 640 by 480 pixels, Queued"));
    EXPECT_EQ(tile.detail, QStringLiteral("640 × 480 · 1.5 MB"));
    EXPECT_TRUE(tile.selected);
    QStringList badges;
    for (const AttributeBadge& badge : tile.badges) {
        badges << badge.title + QLatin1Char('/') + badge.systemImage;
    }
    EXPECT_EQ(badges, (QStringList{QStringLiteral("Queued/clock"), QStringLiteral("Cropped/crop"),
                                   QStringLiteral("24 frames/square.stack.3d.up")}));

    model.setItemState(a.id,
                       LibraryItemState::completed("/out/a.png", {"first", "second", "third"}));
    tile = imageTileContent(model, model.assets()[0]);
    EXPECT_EQ(tile.warning, QStringLiteral("first"));
    EXPECT_TRUE(tile.failure.isEmpty());

    model.setItemState(a.id, LibraryItemState::failed("The file is damaged."));
    tile = imageTileContent(model, model.assets()[0]);
    EXPECT_EQ(tile.failure, QStringLiteral("The file is damaged."));
    EXPECT_TRUE(tile.warning.isEmpty());
    EXPECT_EQ(tile.accessibleText, QStringLiteral("a.jpg, 640 by 480 pixels, Failed"));

    // One frame, no crop, no state: a ready tile with the status badge alone.
    ImportedAsset b = ShellWorld::image("b.png", {1200, 800});
    model.setAssets({a, b});
    tile = imageTileContent(model, model.assets()[1]);
    EXPECT_EQ(tile.accessibleText, QStringLiteral("b.png, 1200 by 800 pixels, Ready"));
    EXPECT_EQ(tile.badges.size(), 1u);
}

// Names are shown as written: markup, placeholders, line breaks and very
// long names change neither the texts nor the tile's height.
TEST(ImageTile, OutsideNamesStayPlainAndKeepTheLayout) {
    ShellWorld world;
    AppModel& model = *world.model;
    const std::string names[] = {"<b>bold</b>.png", "100%2 done %1.png", "two\nlines.png",
                                 "\u202Egnp.exe", std::string(500, 'x') + ".png"};
    std::vector<ImportedAsset> assets;
    for (const std::string& name : names) {
        assets.push_back(ShellWorld::image(name));
    }
    assets.push_back(ShellWorld::image("plain.png"));
    model.setAssets(assets);
    const int plainHeight = TileDelegate::tileHeight(imageTileContent(model, assets.back()), 240);
    for (const ImportedAsset& asset : assets) {
        const TileContent tile = imageTileContent(model, asset);
        EXPECT_EQ(tile.accessibleText, QString::fromStdString(asset.sourceURL.filename().string()) +
                                           QStringLiteral(", 1200 by 800 pixels, Ready"));
        EXPECT_EQ(TileDelegate::tileHeight(tile, 240), plainHeight);
    }
    ThumbnailLoader thumbnails;
    ImageGridView view(model, thumbnails);
    const QString tooltip = view.grid().model()->index(0, 0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tooltip.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;.png")))
        << tooltip.toStdString();
}

TEST(ImageTile, LongMessagesWrapToTwoLinesAtMost) {
    const QString message = QString(40, QLatin1Char('w')).append(QStringLiteral(" ")).repeated(8);
    const QStringList lines = TileDelegate::wrappedLines(message, fontSubheadline(), 200, 2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_EQ(TileDelegate::wrappedLines(QStringLiteral("short"), fontSubheadline(), 200, 2),
              QStringList{QStringLiteral("short")});
}

TEST(Thumbnails, CropTheDecodedThumbnailOrFallBackToTheWholeOne) {
    const platform::Data png = pngBytes(200, 100);
    const QByteArray bytes(reinterpret_cast<const char*>(png.data()), static_cast<int>(png.size()));

    EXPECT_TRUE(croppedThumbnail(QByteArray(), std::nullopt).isNull());
    EXPECT_TRUE(croppedThumbnail(QByteArray("not an image"), CropRegion(0, 0, 0.5, 0.5)).isNull());
    EXPECT_EQ(croppedThumbnail(bytes, std::nullopt).size(), QSize(200, 100));
    EXPECT_EQ(croppedThumbnail(bytes, CropRegion(0.00005, 0, 0.99995, 1)).size(), QSize(200, 100));

    const QImage left = croppedThumbnail(bytes, CropRegion(0, 0, 0.5, 1));
    EXPECT_EQ(left.size(), QSize(100, 100));
    EXPECT_EQ(left.pixel(99, 50), qRgb(255, 0, 0)); // only the red half
    const QImage corner = croppedThumbnail(bytes, CropRegion(0.75, 0.5, 0.25, 0.5));
    EXPECT_EQ(corner.size(), QSize(50, 50));
    EXPECT_EQ(corner.pixel(0, 0), qRgb(0, 0, 255));
}

TEST(Thumbnails, KeysNameTheCropExactly) {
    const platform::Uuid id = platform::Uuid::random();
    const QString uuid = QString::fromStdString(id.string());
    EXPECT_EQ(thumbnailCacheKey(id, std::nullopt), uuid);
    EXPECT_EQ(thumbnailCacheKey(id, CropRegion()), uuid);
    EXPECT_EQ(thumbnailCacheKey(id, CropRegion(0.1, 0.25, 0.5, 0.3)),
              uuid + QStringLiteral("|0.1|0.25|0.5|0.3"));
}

TEST(Thumbnails, DecodeOffTheGuiThreadAndRememberFailures) {
    using Scaling = ThumbnailLoader::Scaling;
    using Status = ThumbnailLoader::Status;
    ThumbnailLoader loader;
    const platform::Data good = pngBytes(400, 300);
    const platform::Data bad = {1, 2, 3};
    EXPECT_EQ(loader.request("good", good, std::nullopt, {200, 200}, Scaling::fit).status,
              Status::pending);
    EXPECT_EQ(loader.request("bad", bad, std::nullopt, {200, 200}, Scaling::fit).status,
              Status::pending);
    loader.waitForIdle();
    // Scaled on the worker to the size it is drawn at: inside the box, or
    // covering it.
    const auto fitted = loader.request("good", good, std::nullopt, {200, 200}, Scaling::fit);
    EXPECT_EQ(fitted.status, Status::ready);
    EXPECT_EQ(fitted.image.size(), QSize(200, 150));
    EXPECT_EQ(loader.request("bad", bad, std::nullopt, {100, 100}, Scaling::fit).status,
              Status::failed);

    // Another size decodes anew; meanwhile the one at hand is offered.
    const auto resized = loader.request("good", good, std::nullopt, {100, 100}, Scaling::fill);
    EXPECT_EQ(resized.status, Status::pending);
    EXPECT_EQ(resized.image.size(), QSize(200, 150));
    loader.waitForIdle();
    EXPECT_EQ(loader.request("good", good, std::nullopt, {100, 100}, Scaling::fill).image.size(),
              QSize(133, 100));
}

TEST(VideoGrid, CountsDisablesAndNamesItsMenuLikeTheImageGrid) {
    ShellWorld world;
    AppModel& model = *world.model;
    ThumbnailLoader thumbnails;
    VideoGridView view(model, thumbnails);
    model.setVideoAssets({ShellWorld::video("clip.mov")});
    EXPECT_EQ(view.header().countLabel()->text(), QStringLiteral("1 Video"));
    model.setVideoAssets({model.videoAssets()[0], ShellWorld::video("b.mkv")});
    EXPECT_EQ(view.header().countLabel()->text(), QStringLiteral("2 Videos"));

    model.setIsImportingVideos(true);
    EXPECT_FALSE(view.header().clearAllButton()->isEnabled());
    model.setIsImportingVideos(false);
    model.setIsExportingVideos(true);
    EXPECT_FALSE(view.header().clearAllButton()->isEnabled());
    std::unique_ptr<QMenu> menu(view.makeContextMenu(0));
    ASSERT_EQ(menu->actions().size(), 4);
    QAction* editRange = menu->actions()[0];
    EXPECT_EQ(editRange->iconText(), QStringLiteral("Edit Start & End…")); // a literal "&"
    EXPECT_FALSE(editRange->isEnabled());
    EXPECT_TRUE(menu->actions()[1]->isEnabled());  // Preview
    EXPECT_FALSE(menu->actions()[3]->isEnabled()); // Remove
    model.setIsExportingVideos(false);

    model.setSelectedVideoIDs({model.videoAssets()[0].id});
    menu.reset(view.makeContextMenu(1));
    menu->actions()[1]->trigger();
    EXPECT_EQ(model.selectedVideoIDs(), AppModel::IDSet{model.videoAssets()[1].id});
    EXPECT_EQ(model.previewingVideoID(), model.videoAssets()[1].id);
}

TEST(VideoTile, ShowsTheTrimmedLengthAndTheTrimmedBadge) {
    ShellWorld world;
    AppModel& model = *world.model;
    const ImportedVideoAsset clip = ShellWorld::video("clip.mov", 120);
    model.setVideoAssets({clip});
    struct Case {
        double start;
        double end;
        bool trimmed;
        const char* caption;
    };
    const Case cases[] = {
        {0, 120, false, "2:00"},    {0.0005, 120, false, "2:00"}, {0, 119.9995, false, "2:00"},
        {0.002, 120, true, "2:00"}, {0, 119.998, true, "2:00"},   {10, 93.4, true, "1:23"},
        {50, 20, true, "0:00"},
    };
    for (const Case& c : cases) {
        model.setVideoTrimRanges({{clip.id, VideoTrimRange{c.start, c.end}}});
        const TileContent tile = videoTileContent(model, model.videoAssets()[0]);
        EXPECT_EQ(tile.badges.size() == 2, c.trimmed) << c.start << "-" << c.end;
        EXPECT_EQ(tile.durationCaption, QString::fromLatin1(c.caption)) << c.start << "-" << c.end;
    }
    model.setVideoTrimRanges({{clip.id, VideoTrimRange{10, 93}}});
    model.setVideoItemState(clip.id, LibraryItemState::completed("/out/clip.mov", {"a warning"}));
    const TileContent tile = videoTileContent(model, model.videoAssets()[0]);
    EXPECT_EQ(tile.accessibleText, QStringLiteral("clip.mov, 1:23, Done"));
    EXPECT_EQ(tile.detail, QStringLiteral("1920 × 1080 · H.264"));
    EXPECT_TRUE(tile.warning.isEmpty()); // video tiles never show warnings
}

// While a batch runs every video is queued; the one being exported says so,
// on its badge and in its accessibility text, as soon as the model names it.
TEST(VideoTile, TheVideoBeingExportedReadsExportingAndTheOthersQueued) {
    ShellWorld world;
    AppModel& model = *world.model;
    ThumbnailLoader thumbnails;
    VideoGridView view(model, thumbnails);
    model.setVideoAssets({ShellWorld::video("a.mov"), ShellWorld::video("b.mkv")});
    const auto& videos = model.videoAssets();
    for (const ImportedVideoAsset& video : videos) {
        model.setVideoItemState(video.id, LibraryItemState::queued());
    }
    QAbstractItemModel& rows = *view.grid().model();
    QSignalSpy repaints(&rows, &QAbstractItemModel::dataChanged);
    const auto shown = [&] {
        return QStringList{rows.index(0, 0).data(Qt::AccessibleTextRole).toString(),
                           rows.index(1, 0).data(Qt::AccessibleTextRole).toString()};
    };

    QTest::qWait(0);
    repaints.clear();
    model.setExportingVideoID(videos[1].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return repaints.count() > 0; }));
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("a.mov, 2:00, Queued"),
                                    QStringLiteral("b.mkv, 2:00, Exporting")}));
    EXPECT_EQ(videoTileContent(model, videos[1]).badges.front().title, QStringLiteral("Exporting"));

    // Its job ends: the state the job left shows, even before the model
    // names the next video.
    model.setVideoItemState(videos[1].id, LibraryItemState::failed("The disk is full."));
    EXPECT_EQ(videoTileContent(model, videos[1]).accessibleText,
              QStringLiteral("b.mkv, 2:00, Failed"));
    model.setVideoItemState(videos[1].id, LibraryItemState::queued());
    model.setExportingVideoID(videos[0].id);
    QTest::qWait(0);
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("a.mov, 2:00, Exporting"),
                                    QStringLiteral("b.mkv, 2:00, Queued")}));
}

} // namespace
} // namespace corvane
