/*
 * Tests ImportDiscovery, which turns the paths a user chose into DiscoveredInput entries and then
 * reads those into ImportedAsset values with descriptors and thumbnails. discover walks chosen
 * folders, skipping hidden items, Converted folders, packages, links and special files. It lists
 * each file once, in the form it was first reached, and records its import root, kind of import
 * and slash-separated relative path. makeAssets drops what cannot be read as an image, works
 * across threads yet returns results in input order, and reports progress once per input. Both
 * calls answer a stop request by throwing CancellationError instead of returning a partial list.
 */
#include "CorvaneKit/image/ImportDiscovery.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "tests/image/InspectionFixtures.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace corvane {

// Lets GoogleTest print a DiscoveredInput in failure messages. It lives in namespace corvane, not
// the anonymous one, so argument-dependent lookup finds it.
void PrintTo(const DiscoveredInput& input, std::ostream* os) {
    *os << "{" << input.sourceURL << ", root " << input.importRootURL << ", "
        << rawValue(input.importKind) << ", " << input.relativePath << "}";
}

namespace {

using namespace corvane::testing;
using platform::CancellationError;

void touch(const fs::path& file) {
    writeBytes(file, "x");
}

// Folder walks give no fixed order, so results are compared after sorting by relative path.
std::vector<DiscoveredInput> sorted(std::vector<DiscoveredInput> inputs) {
    std::sort(inputs.begin(), inputs.end(),
              [](const auto& a, const auto& b) { return a.relativePath < b.relativePath; });
    return inputs;
}

TEST(ImportDiscovery, FolderWalkSkipsHiddenConvertedPackagesAndLinks) {
    TemporaryFolder folder;
    const fs::path root = folder / "Chosen";
    touch(root / "a.png");
    touch(root / ".hidden.png");
    touch(root / ".cache" / "inside-hidden.png");
    touch(root / "Converted" / "b.png");
    touch(root / "converted" / "c.png");
    touch(root / "Sub" / "CONVERTED" / "deep.png");
    touch(root / "Sub" / "d.png");
    touch(root / "Viewer.app" / "Contents" / "Resources" / "icon.png");
    touch(folder / "elsewhere" / "outside.png");
    fs::create_symlink(root / "a.png", root / "link-to-a.png");
    fs::create_directory_symlink(folder / "elsewhere", root / "linked-folder");
    // A named pipe is neither a file nor a folder and must be left out.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

    // Of everything above, only a.png and Sub/d.png survive. The hidden file and folder, both
    // spellings of Converted at any depth, the .app package, the file link and the linked folder
    // are all left out.
    const auto inputs = ImportDiscovery::discover({root});
    const std::vector<DiscoveredInput> expected{
        {root / "Sub" / "d.png", root, ImportKind::folder, "Sub/d.png"},
        {root / "a.png", root, ImportKind::folder, "a.png"},
    };
    EXPECT_EQ(sorted(inputs), expected);
}

// The Converted rule applies only below the root, so a chosen folder with that name is still
// walked.
TEST(ImportDiscovery, ChosenFolderNamedConvertedIsWalked) {
    TemporaryFolder folder;
    const fs::path root = folder / "converted";
    touch(root / "x.png");
    const auto inputs = ImportDiscovery::discover({root});
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].relativePath, "x.png");
    EXPECT_EQ(inputs[0].importRootURL, root);
}

TEST(ImportDiscovery, EachFileIsListedOnceInTheFormFirstReached) {
    TemporaryFolder folder;
    const fs::path root = folder / "Trip";
    const fs::path file = root / "x.jpg";
    touch(file);
    struct Row {
        std::string name;
        std::vector<fs::path> chosen;
        DiscoveredInput expected;
    };
    // The first chosen form wins. A loose file chosen first keeps the file as its own root, and a
    // folder chosen first lists it under the folder. A dotted path is normalised to the same file.
    // An outer folder chosen first absorbs the inner one, giving Trip/x.jpg.
    const std::vector<Row> rows{
        {"file then folder", {file, root}, {file, file, ImportKind::looseFile, "x.jpg"}},
        {"folder then file", {root, file}, {file, root, ImportKind::folder, "x.jpg"}},
        {"dotted path",
         {root / "." / ".." / "Trip" / "x.jpg", file},
         {file, file, ImportKind::looseFile, "x.jpg"}},
        {"overlapping folders",
         {folder.path, root},
         {file, folder.path, ImportKind::folder, "Trip/x.jpg"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ImportDiscovery::discover(row.chosen),
                  std::vector<DiscoveredInput>{row.expected});
    }
}

TEST(ImportDiscovery, ChosenItemsAreTakenAsTheyAre) {
    TemporaryFolder folder;
    touch(folder / "real" / "photo.png");
    touch(folder / "real" / "nested" / "more.png");
    fs::create_symlink(folder / "real" / "photo.png", folder / "link.png");
    touch(folder / ".secret.png");
    fs::create_directory_symlink(folder / "real", folder / "shortcut");

    const auto inputs = ImportDiscovery::discover(
        {folder / "link.png", folder / ".secret.png", folder / "gone.png", folder / "shortcut"});
    // The link's own path is kept; a missing file is still listed (inspection
    // drops it later); a folder chosen through a link is walked under the
    // link's path.
    const std::vector<DiscoveredInput> expected{
        {folder / "link.png", folder / "link.png", ImportKind::looseFile, "link.png"},
        {folder / ".secret.png", folder / ".secret.png", ImportKind::looseFile, ".secret.png"},
        {folder / "gone.png", folder / "gone.png", ImportKind::looseFile, "gone.png"},
    };
    // Chosen items come first in chosen order, then the two files of the walked shortcut in walk
    // order, hence the sort on the tail only.
    ASSERT_EQ(inputs.size(), 5u);
    EXPECT_EQ(std::vector<DiscoveredInput>(inputs.begin(), inputs.begin() + 3), expected);
    const std::vector<DiscoveredInput> walked{
        {folder / "shortcut" / "nested" / "more.png", folder / "shortcut", ImportKind::folder,
         "nested/more.png"},
        {folder / "shortcut" / "photo.png", folder / "shortcut", ImportKind::folder, "photo.png"},
    };
    EXPECT_EQ(sorted({inputs.begin() + 3, inputs.end()}), walked);
}

// Root reads every folder, so the walk runs in a child process that has
// given up root for an ordinary user.
TEST(ImportDiscovery, UnreadableSubfolderIsPassedOver) {
    TemporaryFolder folder;
    touch(folder / "ok.png");
    touch(folder / "locked" / "hidden-away.png");
    touch(folder / "zzz" / "after.png");
    // Removing every permission makes locked unreadable. Its file must be left out while the
    // sibling zzz is still walked.
    fs::permissions(folder / "locked", fs::perms::none);
    // The lambda runs in the child process that EXPECT_EXIT forks. Group ids are dropped before
    // the user id, since a process that has already left root can no longer change its groups.
    // Exit code 2 marks a failed drop, and 1 marks a wrong result.
    const auto walkAsOrdinaryUser = [&] {
        if (::geteuid() == 0 &&
            (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
            std::_Exit(2);
        }
        const auto inputs = sorted(ImportDiscovery::discover({folder.path}));
        const bool expected = inputs.size() == 2 && inputs[0].relativePath == "ok.png" &&
                              inputs[1].relativePath == "zzz/after.png";
        // std::_Exit ends the child without running destructors, so the child never removes the
        // temporary folder the parent still owns.
        std::_Exit(expected ? 0 : 1);
    };
    EXPECT_EXIT(walkAsOrdinaryUser(), ::testing::ExitedWithCode(0), "");
}

TEST(ImportDiscovery, MakeAssetsKeepsReadableImagesWithThumbnails) {
    TemporaryFolder folder;
    writeBytes(folder / "notes.txt", "not an image");
    saveJPEG(folder / "photo.jpg", 1600, 1200, 6);
    const auto inputs = ImportDiscovery::discover({folder / "notes.txt", folder / "photo.jpg"});

    // The text file is dropped here by makeAssets, not by discover, which lists any chosen file.
    const auto assets = ImportDiscovery::makeAssets(inputs);
    ASSERT_EQ(assets.size(), 1u);
    const ImportedAsset& asset = assets[0];
    EXPECT_EQ(asset.sourceURL, folder / "photo.jpg");
    EXPECT_EQ(asset.importRootURL, folder / "photo.jpg");
    EXPECT_EQ(asset.importKind, ImportKind::looseFile);
    EXPECT_EQ(asset.relativePath, "photo.jpg");
    // The file is stored as 1600 by 1200, yet the descriptor reports the upright size, 1200 by
    // 1600, with width and height swapped.
    EXPECT_EQ(asset.descriptor.pixelSize, PixelSize(1200, 1600));
    ASSERT_TRUE(asset.thumbnailData);
    // The thumbnail bytes are written out so libvips can open them and measure the result.
    writeBytes(folder / "thumb.png",
               std::string(asset.thumbnailData->begin(), asset.thumbnailData->end()));
    FixtureImage thumb(vips_image_new_from_file((folder / "thumb.png").c_str(), nullptr));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(vips_image_get_width(thumb.get()), 360);
    EXPECT_EQ(vips_image_get_height(thumb.get()), 480);
    EXPECT_TRUE(isRed(pixelAt(thumb.get(), 357, 2))); // upright: stored top-left is now top-right

    // Importing again makes new identities.
    EXPECT_NE(ImportDiscovery::makeAssets(inputs).at(0).id, asset.id);
}

// Inputs are spread over several threads; what comes back is still in input
// order, every input is reported once, and a failing progress callback ends
// the call with its exception.
TEST(ImportDiscovery, MakeAssetsInParallelKeepsOrderAndReportsEachInput) {
    TemporaryFolder folder;
    std::vector<fs::path> urls;
    std::vector<fs::path> images;
    // Every third file (i = 0, 3, …, 21) is text, leaving 16 images among 24 inputs. Widths of 64
    // + i give each image a distinct size.
    for (int i = 0; i < 24; ++i) {
        const fs::path file = folder / ("f" + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".jpg"));
        if (i % 3 == 0) {
            writeBytes(file, "not an image");
        } else {
            saveJPEG(file, 64 + i, 48, 1);
            images.push_back(file);
        }
        urls.push_back(file);
    }
    const auto inputs = ImportDiscovery::discover(urls);
    ASSERT_EQ(inputs.size(), urls.size());

    std::vector<std::size_t> reported;
    const auto assets =
        ImportDiscovery::makeAssets(inputs, {}, [&](std::size_t done, std::size_t total) {
            // total must be the full input count, including the 8 text files, so progress counts
            // inputs rather than assets.
            EXPECT_EQ(total, inputs.size());
            reported.push_back(done);
        });
    std::vector<fs::path> made;
    for (const auto& asset : assets) {
        made.push_back(asset.sourceURL);
        EXPECT_TRUE(asset.thumbnailData);
    }
    EXPECT_EQ(made, images);
    ASSERT_EQ(reported.size(), inputs.size());
    // 24 reports in non-decreasing order, ending at 24.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), inputs.size());

    EXPECT_THROW(ImportDiscovery::makeAssets(
                     inputs, {}, [](std::size_t, std::size_t) { throw std::runtime_error("ui"); }),
                 std::runtime_error);
}

TEST(ImportDiscovery, CancellationEndsWithTheErrorAndNoList) {
    TemporaryFolder folder;
    // 40 folders of 50 files, 2000 in all, make the walk long enough for the stopper thread to
    // land during it.
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 50; ++j) {
            touch(folder / std::string("d").append(std::to_string(i)) /
                  std::string("f").append(std::to_string(j)).append(".png"));
        }
    }
    std::stop_source stopped;
    // A token stopped before the call makes both functions throw. makeAssets is given a single
    // default-built input.
    stopped.request_stop();
    EXPECT_THROW(ImportDiscovery::discover({folder.path}, stopped.get_token()), CancellationError);
    EXPECT_THROW(ImportDiscovery::makeAssets({{}}, stopped.get_token()), CancellationError);

    // Stopped while walking: either the whole list or the error, never a part.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::stop_source source;
        // The jthread requests the stop at some point during the walk and joins when the
        // iteration's scope ends. Either outcome passes, but a shorter list fails the size check.
        std::jthread stopper([&] { source.request_stop(); });
        try {
            EXPECT_EQ(ImportDiscovery::discover({folder.path}, source.get_token()).size(), 2000u);
        } catch (const CancellationError&) {
        }
    }
}

} // namespace
} // namespace corvane
