/*
 * Checks the inspector's outer behaviour. Its title and current panel follow the model's media
 * section, and its notes wrap long text and show outside text as plain text. Its video metadata
 * loader reads a video only while the video section is on show. The loader test drives the model
 * through section and selection changes, then compares the fake source's recorded calls in order,
 * so every read is counted and none can happen twice unnoticed.
 */
#include "Corvane/inspector/InspectorNote.h"
#include "Corvane/inspector/InspectorPanel.h"
#include "Corvane/inspector/VideoMetadataLoader.h"
#include "tests/inspector/InspectorTestWorld.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace corvane::inspectortest {
namespace {

TEST(InspectorViewTest, TitleFollowsTheLibrarySection) {
    InspectorWorld world;
    // A fresh world starts on images, and the images section is titled Conversion.
    EXPECT_EQ(world.view->title(), "Conversion");
    world.model->setMediaSection(MediaSection::videos);
    EXPECT_EQ(world.view->title(), "Video Export");
    // Switching to videos swaps the panel itself, not only the title.
    EXPECT_EQ(world.view->currentPanel(), world.view->videoPanel());
    world.model->setMediaSection(MediaSection::images);
    EXPECT_EQ(world.view->title(), "Conversion");
}

TEST(InspectorViewTest, NotesKeepNoIconSpaceWithoutSymbolAndWrapInsteadOfCutting) {
    const QString text = QStringLiteral(
        "Leave blank to keep original names. Enter a name without the extension; batches add "
        "-1, -2, and so on.");
    InspectorNote plain(text, std::nullopt);
    InspectorNote withSymbol(text, QStringLiteral("info.circle"));
    // Without a symbol no icon label is created, so the plain note holds exactly one label, the
    // text.
    EXPECT_EQ(plain.iconLabel(), nullptr);
    EXPECT_EQ(plain.findChildren<QLabel*>().size(), 1);
    ASSERT_NE(withSymbol.iconLabel(), nullptr);
    EXPECT_EQ(withSymbol.symbol(), "info.circle");

    // A height for 280 pixels above two line heights, less a two-pixel margin, shows the text
    // wrapped onto a second line rather than kept on one elided line.
    const int oneLine = plain.textLabel()->fontMetrics().height();
    EXPECT_GT(plain.heightForWidth(280), oneLine * 2 - 2); // wraps at panel width
    EXPECT_EQ(plain.textLabel()->text(), text);            // nothing cut
}

TEST(InspectorViewTest, OutsideTextIsNeverReadAsMarkup) {
    InspectorNote note(QStringLiteral("<b>bold</b> & <img src=x>"), std::nullopt);
    // Plain text format makes the tags and the ampersand show literally instead of being rendered.
    EXPECT_EQ(note.textLabel()->textFormat(), Qt::PlainText);
}

// The selected video's tags load only while the video form is on show, again
// for each newly selected video and again after a trip to the images.
TEST(InspectorViewTest, MetadataLoaderFollowsTheSelectedVideoWhileVideosAreOnShow) {
    InspectorWorld world;
    const ImportedVideoAsset first = world.addVideo("first.mov");
    const ImportedVideoAsset second = world.addVideo("second.mkv");
    VideoMetadataLoader& loader = *world.view->metadataLoader();
    EXPECT_TRUE(world.metadata->calls().empty()); // images on show: nothing read

    // Loading finishes asynchronously, so each step waits up to ten seconds for the loading flag
    // to clear before the entries are read.
    const auto settle = [&] { QTRY_VERIFY_WITH_TIMEOUT(!loader.state().metadataLoading, 10000); };
    world.model->setMediaSection(MediaSection::videos);
    settle();
    EXPECT_EQ(loader.state().metadataEntries, FakeMetadataSource::tagsOf(first.sourceURL));

    // Selecting the second video must make the loader read it, not keep the first one's tags.
    world.model->toggleVideoSelection(second.id, false);
    settle();
    EXPECT_EQ(loader.state().metadataEntries, FakeMetadataSource::tagsOf(second.sourceURL));

    // Leaving for images and coming back reads the same video again, which is why second.mkv
    // appears twice in the call list.
    world.model->setMediaSection(MediaSection::images);
    world.model->setMediaSection(MediaSection::videos);
    settle();
    EXPECT_EQ(loader.state().metadataEntries, FakeMetadataSource::tagsOf(second.sourceURL));
    // Each load reads tags first and tracks second, for the selected video only.
    EXPECT_EQ(
        world.metadata->calls(),
        (std::vector<std::string>{"tags first.mov", "tracks first.mov", "tags second.mkv",
                                  "tracks second.mkv", "tags second.mkv", "tracks second.mkv"}));

    // With the library emptied the loader returns to its default state with no entries and no
    // loading flag.
    world.model->setVideoAssets({});
    EXPECT_EQ(loader.state(), VideoMetadataLoadState{});
}

} // namespace
} // namespace corvane::inspectortest
