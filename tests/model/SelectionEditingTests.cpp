#include "ModelFakes.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvane::modeltest {
namespace {

using IDSet = AppModel::IDSet;

ImportedAsset image(const std::string& name) {
    ImportedAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = Path("/pictures") / name;
    asset.descriptor.frameCount = 1;
    return asset;
}

ImportedVideoAsset video(const std::string& name, double duration = 10) {
    ImportedVideoAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = Path("/movies") / name;
    asset.descriptor = VideoDescriptor({640, 480}, duration, 30, 1000, "H.264", false);
    return asset;
}

class SelectionEditingTest : public ::testing::Test {
protected:
    ModelWorld world;
    std::unique_ptr<AppModel> model = world.makeModel();
    ImportedAsset a = image("a.png");
    ImportedAsset b = image("b.png");
    ImportedAsset c = image("c.png");
    ImportedVideoAsset v1 = video("one.mov");
    ImportedVideoAsset v2 = video("two.mov");

    void SetUp() override {
        model->setAssets({a, b, c});
        model->setVideoAssets({v1, v2});
    }
};

TEST_F(SelectionEditingTest, ClicksSelectOrToggleAndAlwaysRefreshThePreview) {
    model->setSelectedIDs({a.id, b.id, c.id});
    QSignalSpy preview(model.get(), &AppModel::previewStateChanged);
    QSignalSpy selection(model.get(), &AppModel::selectedIDsChanged);

    model->toggleSelection(b.id, false);
    EXPECT_EQ(model->selectedIDs(), IDSet{b.id});
    model->toggleSelection(b.id, true);
    EXPECT_TRUE(model->selectedIDs().empty());
    model->toggleSelection(c.id, true);
    EXPECT_EQ(model->selectedIDs(), IDSet{c.id});
    EXPECT_EQ(selection.count(), 3);
    EXPECT_EQ(preview.count(), 3);

    model->toggleVideoSelection(v2.id, true);
    model->toggleVideoSelection(v1.id, true);
    EXPECT_EQ(model->selectedVideoIDs(), (IDSet{v1.id, v2.id}));
    model->toggleVideoSelection(v1.id, false);
    EXPECT_EQ(model->selectedVideoIDs(), IDSet{v1.id});
    EXPECT_EQ(preview.count(), 3) << "videos have no preview";

    model->setMediaSection(MediaSection::videos);
    model->selectAll();
    EXPECT_EQ(model->selectedVideoIDs(), (IDSet{v1.id, v2.id}));
    EXPECT_EQ(model->selectedIDs(), IDSet{c.id}) << "the image selection stays";
}

TEST_F(SelectionEditingTest, AnExtendingClickOnASelectedItemDeselectsIt) {
    struct Row {
        const char* name;
        std::function<void(bool)> click; // on the first item
        std::function<IDSet()> selection;
        IDSet both;
        IDSet second;
    };
    const Row rows[] = {
        {"images", [&](bool extend) { model->toggleSelection(a.id, extend); },
         [&] { return model->selectedIDs(); }, IDSet{a.id, b.id}, IDSet{b.id}},
        {"videos", [&](bool extend) { model->toggleVideoSelection(v1.id, extend); },
         [&] { return model->selectedVideoIDs(); }, IDSet{v1.id, v2.id}, IDSet{v2.id}},
    };
    model->setSelectedIDs({a.id, b.id});
    model->setSelectedVideoIDs({v1.id, v2.id});
    for (const Row& row : rows) {
        row.click(true);
        EXPECT_EQ(row.selection(), row.second) << row.name;
        row.click(true);
        EXPECT_EQ(row.selection(), row.both) << row.name;
    }
}

TEST_F(SelectionEditingTest, RemovalIsRefusedDuringItsOwnSectionsBatchOnly) {
    model->setSelectedIDs({b.id});
    model->setItemState(b.id, LibraryItemState::failed("x"));
    model->setCropRegion(b.id, CropRegion(0.1, 0, 0.9, 1));
    model->setEditingAssetID(b.id);
    model->setIsConverting(true);
    model->setIsExportingVideos(false);

    model->removeSelectedImages();
    EXPECT_EQ(model->assets().size(), 3u);

    model->setMediaSection(MediaSection::videos);
    model->setSelectedVideoIDs({v2.id});
    model->setTrimRange(v2.id, 1, 5);
    model->setPreviewingVideoID(v2.id);
    model->removeSelected();
    EXPECT_EQ(model->videoAssets(), std::vector<ImportedVideoAsset>{v1});
    EXPECT_TRUE(model->videoTrimRanges().empty());
    EXPECT_FALSE(model->previewingVideoID().has_value());

    model->setIsConverting(false);
    model->removeSelectedImages();
    EXPECT_EQ(model->assets(), (std::vector<ImportedAsset>{a, c}));
    EXPECT_EQ(model->itemStates().count(b.id), 0u);
    EXPECT_EQ(model->cropRegions().count(b.id), 0u);
    EXPECT_FALSE(model->editingAssetID().has_value());
    EXPECT_TRUE(model->selectedIDs().empty());
}

TEST_F(SelectionEditingTest, ClearingImagesReturnsTheSectionToAFreshStart) {
    model->setSelectedIDs({a.id});
    model->setCropRegion(a.id, CropRegion(0.5, 0.5, 0.5, 0.5));
    model->setIsComparisonPresented(true);
    model->setShouldConfirmFirstFrameExport(true);
    model->setRequestedParentAccessURL(Path("/pictures"));
    model->setImageExportName("Trip");
    model->setErrorMessage("kept");
    model->setImageBatchTiming(BatchTiming::startingAt(model->now()));

    model->clearImages();
    EXPECT_TRUE(model->assets().empty());
    EXPECT_TRUE(model->selectedIDs().empty());
    EXPECT_TRUE(model->cropRegions().empty());
    EXPECT_FALSE(model->imageBatchTiming().hasStarted());
    EXPECT_TRUE(model->previewState().is<PreviewState::Unavailable>());
    EXPECT_FALSE(model->isComparisonPresented());
    EXPECT_FALSE(model->shouldConfirmFirstFrameExport());
    EXPECT_FALSE(model->requestedParentAccessURL().has_value());
    EXPECT_EQ(model->imageExportName(), "Trip");
    EXPECT_EQ(model->errorMessage(), "kept");
    EXPECT_EQ(model->videoAssets().size(), 2u) << "the other section is untouched";
}

TEST_F(SelectionEditingTest, TrimsAndCropsThatChangeNothingAreNotKept) {
    struct TrimRow {
        double start;
        double end;
        bool kept;
    };
    const TrimRow trims[] = {
        {0.0005, 10, false},
        {0, 10.001, false},
        {0, 9.99, true},
        {0.002, 10, true},
    };
    for (const TrimRow& row : trims) {
        model->setVideoItemState(v1.id, LibraryItemState::completed("/out.mp4", {}));
        model->setTrimRange(v1.id, row.start, row.end);
        EXPECT_EQ(model->videoTrimRanges().count(v1.id), row.kept ? 1u : 0u) << row.start;
        EXPECT_TRUE(model->videoItemState(v1.id).is<LibraryItemState::Ready>()) << row.start;
        model->setVideoTrimRanges({});
    }
    model->setTrimRange(platform::Uuid::random(), 1, 2);
    EXPECT_TRUE(model->videoTrimRanges().empty());
    EXPECT_EQ(model->trimRange(v1), (VideoTrimRange{0, 10}));
    EXPECT_EQ(model->trimRange(video("nan.mov", std::nan(""))), (VideoTrimRange{0, 0}));

    struct CropRow {
        CropRegion region;
        bool kept;
    };
    const CropRow crops[] = {
        {CropRegion(0.00005, 0, 1, 1), false},
        {CropRegion(0.1, 0, 0.9, 1), true},
        {CropRegion(0, 0, 0.9998, 1), true},
    };
    for (const CropRow& row : crops) {
        QSignalSpy announced(model.get(), &AppModel::cropRegionsChanged);
        QSignalSpy refreshed(model.get(), &AppModel::previewStateChanged);
        model->setCropRegion(a.id, row.region);
        EXPECT_EQ(model->cropRegions().count(a.id), row.kept ? 1u : 0u) << row.region.x();
        EXPECT_EQ(announced.count(), 1);
        EXPECT_EQ(refreshed.count(), 1);
        model->setCropRegions({});
    }
    EXPECT_EQ(model->cropRegion(a.id), CropRegion::full());
}

TEST_F(SelectionEditingTest, EditorsOpenOnlyForExactlyOneSelectedItem) {
    model->editSelectedImage();
    EXPECT_FALSE(model->editingAssetID().has_value());
    model->setSelectedIDs({a.id, b.id});
    model->editSelectedImage();
    EXPECT_FALSE(model->editingAssetID().has_value());
    model->setSelectedIDs({b.id});
    model->editSelectedImage();
    EXPECT_EQ(model->editingAssetID(), b.id);

    EXPECT_EQ(model->selectedVideo()->id, v1.id) << "nothing selected: the first video";
    model->editSelectedVideo();
    model->previewSelectedVideo();
    EXPECT_FALSE(model->editingVideoID().has_value());
    model->setSelectedVideoIDs({v1.id, v2.id});
    model->editSelectedVideo();
    EXPECT_FALSE(model->editingVideoID().has_value());
    model->setSelectedVideoIDs({v2.id});
    model->editSelectedVideo();
    model->previewSelectedVideo();
    EXPECT_EQ(model->editingVideoID(), v2.id);
    EXPECT_EQ(model->previewingVideoID(), v2.id);

    model->showComparison();
    EXPECT_FALSE(model->isComparisonPresented()) << "the preview is not ready";
}

} // namespace
} // namespace corvane::modeltest
