/*
 * Tests where the planner puts outputs and which folders it creates. Each case builds an asset,
 * plans it against a scratch folder, then checks the destination path and the folders on disk.
 * With the custom-folder rule, a folder import's relative path is mirrored below the chosen
 * folder, and the planner creates that folder itself. Loose files and the converted-subfolder rule
 * get no extra folders. A missing or blocked folder ends in a CorvaneError whose message names a
 * folder. A bad custom name is refused only after the output folder has been made.
 */
#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/OutputPlanner.h"
#include "OutputPlannerRecords.h"
#include "OutputPlannerTestSupport.h"

#include <gtest/gtest.h>
#include <string>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;
using test::writeFile;

// One row of the table: the title feeds SCOPED_TRACE, and kind and relativePath go onto the asset.
struct FolderCase {
    const char* title;
    ImportKind kind;
    std::string relativePath;
    std::string expected; // below the custom folder
};

// Every row's source sits at In/Trip/Day 1, yet the destination follows only relativePath and
// kind. For example, "../../Trip/./img.heic" loses its ".." and "." pieces, leaving Trip/img.heic,
// which becomes Out/Trip/img.png once the extension turns to png.
TEST(OutputPlannerFolders, CustomFolderMirrorsFolderImports) {
    const FolderCase cases[] = {
        {"folder import", ImportKind::folder, "Trip/Day 1/img.heic", "Out/Trip/Day 1/img.png"},
        {"file at the top of the import", ImportKind::folder, "img.heic", "Out/img.png"},
        {"empty pieces dropped", ImportKind::folder, "/Trip//Day 1/img.heic",
         "Out/Trip/Day 1/img.png"},
        {"climbing pieces dropped", ImportKind::folder, "../../Trip/./img.heic",
         "Out/Trip/img.png"},
        {"loose file ignores its path", ImportKind::looseFile, "Trip/img.heic", "Out/img.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A fresh scratch folder per row, so folders made by one row cannot make a later row's
        // is_directory check pass.
        ScratchFolder scratch;
        const auto asset =
            test::imageAsset(scratch / "In/Trip/Day 1/img.heic", c.kind, c.relativePath);
        const auto job = OutputPlanner::plan(asset, test::formatWithExtension("png"),
                                             test::imageSettings(test::customFolderRule()),
                                             scratch / "Out", {}, {});
        EXPECT_EQ(job.destinationURL(), scratch / c.expected);
        // Planning itself creates the parent folder; the path is not just computed.
        EXPECT_TRUE(fs::is_directory(job.destinationURL().parent_path()));
    }
}

TEST(OutputPlannerFolders, VideosFollowTheGivenRule) {
    ScratchFolder scratch;
    const auto asset =
        test::videoAsset(scratch / "In/Trip/clip.mov", 10, ImportKind::folder, "Trip/clip.mov");
    const auto job =
        OutputPlanner::planVideo(asset, VideoExportSettings(VideoExportMode::h264),
                                 test::customFolderRule(), scratch / "Out", {}, {}, 0, 10);
    EXPECT_EQ(job.destinationURL(), scratch / "Out/Trip/clip-h264.mp4");
    EXPECT_TRUE(fs::is_directory(scratch / "Out/Trip"));
}

// The source is the only entry written. The count of one afterwards shows that planning created
// neither the "Ignored" folder, a subfolder, nor the output file.
TEST(OutputPlannerFolders, ConvertedSubfolderWritesBesideTheSource) {
    ScratchFolder scratch;
    writeFile(scratch / "photo.heic", "x");
    const auto job = OutputPlanner::plan(
        test::imageAsset(scratch / "photo.heic"), test::formatWithExtension("png"),
        test::imageSettings(test::convertedSubfolderRule()), scratch / "Ignored", {}, {});
    EXPECT_EQ(job.destinationURL(), scratch / "photo.png");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

TEST(OutputPlannerFolders, FailuresNameTheFolder) {
    ScratchFolder scratch;
    const auto png = test::formatWithExtension("png");
    const auto source = scratch / "In/photo.heic";

    try {
        OutputPlanner::plan(test::imageAsset(source), png,
                            test::imageSettings(test::customFolderRule()), std::nullopt, {}, {});
        ADD_FAILURE() << "planned without a folder";
    } catch (const CorvaneError& error) {
        EXPECT_EQ(error.message(), "PlumoxEdit needs access to " + (scratch / "In").string() + ".");
    }

    try {
        OutputPlanner::planVideo(test::videoAsset(scratch / "In/clip.mp4", 10),
                                 VideoExportSettings(), test::customFolderRule(), std::nullopt, {},
                                 {}, 0, 10);
        ADD_FAILURE() << "planned a video without a folder";
    } catch (const CorvaneError& error) {
        EXPECT_EQ(error.message(), "PlumoxEdit needs access to " + (scratch / "In").string() + ".");
    }

    // A plain file named Blocked stands where the output folder must be, so creating Blocked/Sub
    // Folder fails. The message names that deepest folder, not Blocked.
    writeFile(scratch / "Blocked", "a file where a folder should go");
    try {
        OutputPlanner::plan(test::imageAsset(source, ImportKind::folder, "Sub Folder/photo.heic"),
                            png, test::imageSettings(test::customFolderRule()), scratch / "Blocked",
                            {}, {});
        ADD_FAILURE() << "planned into a file";
    } catch (const CorvaneError& error) {
        EXPECT_EQ(error.message(), "Could not create " + (scratch / "Blocked/Sub Folder").string() +
                                       ". Grant access to its parent folder.");
    }
}

// "../photo" is refused with ExportFilenameError only after Out has been created, which is why Out
// is checked after the throw. The video call refuses "a:b" under the beside-source rule with no
// folder at all.
TEST(OutputPlannerFolders, BadCustomNameIsRefusedAfterTheFolderIsMade) {
    ScratchFolder scratch;
    EXPECT_THROW(OutputPlanner::plan(test::imageAsset(scratch / "In/photo.heic"),
                                     test::formatWithExtension("png"),
                                     test::imageSettings(test::customFolderRule()), scratch / "Out",
                                     {}, std::string("../photo")),
                 ExportFilenameError);
    EXPECT_TRUE(fs::is_directory(scratch / "Out"));
    EXPECT_THROW(OutputPlanner::planVideo(test::videoAsset(scratch / "In/clip.mp4", 10),
                                          VideoExportSettings(), test::besideSource(), std::nullopt,
                                          {}, std::string("a:b"), 0, 10),
                 ExportFilenameError);
}

} // namespace
} // namespace corvane
