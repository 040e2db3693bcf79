/*
 * Tests the inspector's destination rows for images and videos, and the free function that
 * shortens paths under the home folder. The fixture builds one InspectorWorld and takes the image
 * section from the conversion form and the video section from the view. Both sections read the
 * same stored output rule, so a folder chosen in one shows in the other. Folder picks go through
 * the test panel's queue of answers: a click that opens the chooser takes one queued path. A click
 * with nothing queued is expected to change nothing. The name fields write straight to the model's
 * separate image and video export names.
 */
#include "Corvane/inspector/DestinationSection.h"
#include "Corvane/inspector/InspectorPanel.h"
#include "tests/inspector/InspectorTestWorld.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace corvane::inspectortest {
namespace {

// Only a path that has the home prefix followed by a slash is shortened. "/home/uv/Out" shares the
// characters "/home/u" but not the separator, so it stays whole. The home folder itself stays
// unshortened, while "/home/u/" becomes "~/".
TEST(DestinationPathTest, HomeIsAbbreviatedOnlyForPathsInsideIt) {
    struct Row {
        const char* path;
        const char* shown;
    };
    const Row rows[] = {
        {"/home/u/Desktop/Out", "~/Desktop/Out"},
        {"/home/u", "/home/u"},
        {"/home/uv/Out", "/home/uv/Out"},
        {"/media/Media/Out", "/media/Media/Out"},
        {"/home/u/", "~/"},
    };
    for (const Row& row : rows) {
        // Labels any failure with the row's path, so a failing row can be told apart inside the
        // loop.
        SCOPED_TRACE(row.path);
        EXPECT_EQ(abbreviatingHome(row.path, std::string("/home/u")), row.shown);
    }
    // A missing home folder and an empty one both leave the path exactly as given.
    EXPECT_EQ(abbreviatingHome("/home/u/Out", std::nullopt), "/home/u/Out");
    EXPECT_EQ(abbreviatingHome("/home/u/Out", std::string()), "/home/u/Out");
}

class DestinationSectionTest : public ::testing::Test {
protected:
    InspectorWorld world;
    // Both references bind to sections that world owns. Members initialise in declaration order,
    // so world must stay declared above them.
    DestinationSection& images = *world.form().destination();
    DestinationSection& videos = *world.view->videoDestination();

    // Buttons are looked up by object name, so renaming "chooseFolder", "changeFolder" or
    // "useOriginalFolder" in the section makes these lookups return null.
    QPushButton* button(DestinationSection& section, const char* name) {
        return section.findChild<QPushButton*>(QString::fromLatin1(name));
    }
};

TEST_F(DestinationSectionTest, ChosenFolderShowsCustomDestinationWithHomeAbbreviated) {
    EXPECT_FALSE(images.showsCustomFolder());
    // The folder is placed under world.home so the shown path takes the "~" form. The later folder
    // under world.dir does not, and is shown whole.
    const auto folder = world.home / "Pictures" / "Out";
    std::filesystem::create_directories(folder);
    // The answer is queued before the click, so the chooser that the button opens takes it.
    world.panel->answers.push_back(folder);
    button(images, "chooseFolder")->click();

    EXPECT_TRUE(images.showsCustomFolder());
    EXPECT_EQ(images.shownPath(), QStringLiteral("~/Pictures/Out"));
    // The video section gets no action of its own, which shows both sections read one stored rule.
    EXPECT_EQ(videos.shownPath(), QStringLiteral("~/Pictures/Out")); // one rule for both

    const auto other = world.dir / "elsewhere";
    std::filesystem::create_directories(other);
    world.panel->answers.push_back(other);
    // Once a custom folder is set, the changeFolder button is used; chooseFolder serves the first
    // pick.
    button(images, "changeFolder")->click();
    EXPECT_EQ(images.shownPath(), QString::fromStdString(other.string()));

    button(images, "changeFolder")->click(); // cancelled: nothing changes
    EXPECT_EQ(images.shownPath(), QString::fromStdString(other.string()));

    // Going back to the original folder clears the custom rule. The path line then reports
    // nullopt, not an empty string.
    button(images, "useOriginalFolder")->click();
    EXPECT_FALSE(images.showsCustomFolder());
    EXPECT_EQ(images.shownPath(), std::nullopt);
}

TEST_F(DestinationSectionTest, FolderRowFollowsTheStoredRule) {
    world.model->mutateSettings([](ConversionSettings& s) {
        // The rule still counts as custom even though no path can be shown for it. The change and
        // reset buttons must stay reachable so the user can leave this state.
        s.outputRule = OutputRule::customDirectory({1, 2, 3}); // not a bookmark
    });
    EXPECT_TRUE(images.showsCustomFolder());
    EXPECT_EQ(images.shownPath(), std::nullopt);
    EXPECT_TRUE(button(images, "changeFolder")->isVisibleTo(&images));
    EXPECT_TRUE(button(images, "useOriginalFolder")->isVisibleTo(&images));

    const auto gone = world.home / "Gone";
    std::filesystem::create_directories(gone);
    // The bookmark is made while the folder exists, and the folder is removed right after, so
    // resolving the bookmark later fails.
    const auto bookmark = platform::createBookmark(gone);
    std::filesystem::remove(gone);
    world.model->mutateSettings(
        [&](ConversionSettings& s) { s.outputRule = OutputRule::customDirectory(bookmark); });
    EXPECT_TRUE(images.showsCustomFolder());
    EXPECT_EQ(images.shownPath(), std::nullopt); // the folder vanished: no path line

    world.model->mutateSettings(
        [](ConversionSettings& s) { s.outputRule = OutputRule::convertedSubfolder(); });
    EXPECT_FALSE(images.showsCustomFolder());
}

TEST_F(DestinationSectionTest, AFolderMovedWhileOutOfSightIsResolvedAgainWhenShown) {
    const auto folder = world.dir / "Out";
    std::filesystem::create_directories(folder);
    world.panel->answers.push_back(folder);
    button(images, "chooseFolder")->click();
    // Showing the view makes the section's real visibility follow the media-section switches
    // below.
    world.view->show();
    ASSERT_TRUE(images.isVisible());
    EXPECT_EQ(images.shownPath(), QString::fromStdString(folder.string()));

    world.model->setMediaSection(MediaSection::videos);
    ASSERT_FALSE(images.isVisible());
    // The folder is renamed while the images section is hidden, so any path resolved before hiding
    // is now stale.
    std::filesystem::rename(folder, world.dir / "Moved");
    world.model->setMediaSection(MediaSection::images);
    ASSERT_TRUE(images.isVisible());
    // Becoming visible again must resolve the stored bookmark anew. The renamed folder is not
    // shown, so the path line is gone.
    EXPECT_EQ(images.shownPath(), std::nullopt) << "the old path is no longer the folder";
}

TEST_F(DestinationSectionTest, NameFieldsAreSeparateAndLockedDuringEitherBatch) {
    // keyClicks types one character at a time, so each keystroke passes through the field's edit
    // handling into the model.
    QTest::keyClicks(images.nameField(), "Trip");
    EXPECT_EQ(world.model->imageExportName(), "Trip");
    EXPECT_EQ(world.model->videoExportName(), "");
    EXPECT_EQ(videos.nameField()->text(), "");
    QTest::keyClicks(videos.nameField(), " Clip ");
    EXPECT_EQ(world.model->videoExportName(), " Clip "); // kept as typed
    EXPECT_EQ(world.model->imageExportName(), "Trip");

    // Pointers to member functions let one loop run the same checks for the converting flag and
    // the video-export flag.
    for (auto flag : {&AppModel::setIsConverting, &AppModel::setIsExportingVideos}) {
        ((*world.model).*flag)(true);
        for (DestinationSection* section : {&images, &videos}) {
            // Either batch flag locks both name fields, while the folder buttons stay usable.
            EXPECT_FALSE(section->nameField()->isEnabled());
            EXPECT_TRUE(button(*section, "chooseFolder")->isEnabled());
        }
        ((*world.model).*flag)(false);
        // Clearing the flag unlocks the field before the next flag is tried.
        EXPECT_TRUE(images.nameField()->isEnabled());
    }
}

TEST_F(DestinationSectionTest, NameTheNextBatchWouldRefuseShowsThePlannersReason) {
    const QString reason = QStringLiteral(
        "Enter a file name without slashes, colons, or line breaks. The name cannot be . or ..");
    struct Row {
        const char* typed;
        bool refused;
    };
    // "  " is stored and accepted. Names with a slash or colon, "..", or a ".corvane-" start are
    // refused.
    const Row rows[] = {{"Holiday", false}, {"a/b", true},        {"..", true},
                        {"  ", false},      {".corvane-x", true}, {"x:y", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        // The field is cleared first because keyClicks appends to whatever the previous row left
        // in it.
        images.nameField()->clear();
        QTest::keyClicks(images.nameField(), row.typed);
        // Refused names are still stored as typed. Only nameProblem signals the refusal, and it is
        // empty for accepted names.
        EXPECT_EQ(world.model->imageExportName(), row.typed);
        EXPECT_EQ(images.nameProblem(), row.refused ? reason : QString());
    }
}

TEST_F(DestinationSectionTest, VideoNoteNamesTheContainerInForce) {
    // Passthrough keeps the source format. h264 with the default container reports MP4, and an
    // explicit MKV container is named as MKV.
    world.model->setVideoExportSettings(VideoExportSettings(VideoExportMode::passthrough));
    EXPECT_EQ(videoSameFolderNote(world.model->videoExportSettings()),
              "Exports use the source format and a safe filename suffix without touching the "
              "original.");
    world.model->setVideoExportSettings(VideoExportSettings(VideoExportMode::h264));
    EXPECT_EQ(videoSameFolderNote(world.model->videoExportSettings()),
              "Exports use MP4 and a safe filename suffix without touching the original.");
    world.model->setVideoExportSettings(
        VideoExportSettings(VideoExportMode::hevc, VideoExportResolution::original, std::nullopt,
                            VideoOutputContainer::mkv));
    EXPECT_EQ(videoSameFolderNote(world.model->videoExportSettings()),
              "Exports use MKV and a safe filename suffix without touching the original.");
}

} // namespace
} // namespace corvane::inspectortest
