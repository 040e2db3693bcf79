// Memory that big work held goes back when the work is over.

#include "Corvane/model/AppModel.h"
#include "Corvane/shell/ContentView.h"
#include "Corvane/shell/CorvaneApp.h"
#include "Corvane/shell/ThumbnailLoader.h"
#include "tests/app/AppWorld.h"
#include "tests/shell/ShellWorld.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace corvane;
using apptest::AppWorld;

TEST(IdleMemory, ClearingTheLibrariesDropsTheirTileThumbnails) {
    AppWorld w;
    std::vector<ImportedAsset> images;
    for (int i = 0; i < 3; ++i) {
        ImportedAsset asset = shelltest::ShellWorld::image("img" + std::to_string(i) + ".png");
        asset.thumbnailData = shelltest::pngBytes(160, 120);
        images.push_back(asset);
    }
    w.model().setAssets(images);
    w.window().show();
    ThumbnailLoader& thumbnails = w.app->thumbnails();
    ASSERT_TRUE(QTest::qWaitFor([&] { return thumbnails.cachedCount() == 3; }))
        << thumbnails.cachedCount();

    w.model().setAssets({images[0]});
    EXPECT_EQ(thumbnails.cachedCount(), 3) << "removing some keeps the rest";
    w.model().clearImages();
    EXPECT_EQ(thumbnails.cachedCount(), 0);
}
