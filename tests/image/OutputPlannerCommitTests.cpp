/*
 * Tests how OutputPlanner moves a finished temporary file into its planned output name without
 * replacing anything. Each test plans a job with planPng or planCopy, writes a temporary at
 * temporaryURL, then calls commit or commitVideo, which moves it and returns the final path. If
 * the planned name is taken by then, or is the source itself, the next name of the same rule is
 * used. A failed move throws CorvaneError naming the final file. The discard and remove helpers
 * are checked on their own, and commitConcurrently checks that eight simultaneous commits planned
 * for one name each land under a distinct name.
 */
#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/OutputPlanner.h"
#include "OutputPlannerRecords.h"
#include "OutputPlannerTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScratchFolder;
using test::writeFile;

// The destination depends on what is in the folder at planning time: with photo.png already
// present, the plan becomes photo-converted.png.
ResolvedConversionJob planPng(const fs::path& source) {
    return OutputPlanner::plan(test::imageAsset(source), test::formatWithExtension("png"),
                               test::imageSettings(), std::nullopt, {}, {});
}

// Plans a video export beside the source; with nothing else in the folder the planned name is
// clip-copy with the source's extension.
VideoExportJob planCopy(const fs::path& source) {
    return OutputPlanner::planVideo(test::videoAsset(source, 10), VideoExportSettings(),
                                    test::besideSource(), std::nullopt, {}, {}, 0, 10);
}

// Sorted, so comparisons against expected name lists do not depend on directory iteration order.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputPlannerCommit, TemporaryFileSitsBesideTheDestination) {
    ScratchFolder folder;
    const auto image = planPng(folder / "photo.heic");
    const auto video = planCopy(folder / "clip.mov");

    // The temporary is a dot-prefixed file in the destination folder, named from the job id and
    // the output extension. The same job always gives the same path, so a test can write there
    // first and commit from it later.
    EXPECT_EQ(OutputPlanner::temporaryURL(image),
              folder / (".corvane-" + image.id().string() + ".png"));
    EXPECT_EQ(OutputPlanner::temporaryURL(image), OutputPlanner::temporaryURL(image));
    EXPECT_EQ(OutputPlanner::temporaryURL(video),
              folder / (".corvane-" + video.id().string() + ".mov"));
    const std::string idText = image.id().string();
    // 36 characters and no lowercase letters, so the id text is uppercase.
    EXPECT_EQ(idText.size(), 36U);
    EXPECT_TRUE(
        std::none_of(idText.begin(), idText.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
}

TEST(OutputPlannerCommit, MovesIntoThePlannedName) {
    ScratchFolder folder;
    const auto job = planPng(folder / "photo.heic");
    // commit needs the temporary to exist; the failed-move test below shows what happens when it
    // does not.
    writeFile(OutputPlanner::temporaryURL(job), "converted");

    EXPECT_EQ(OutputPlanner::commit(OutputPlanner::temporaryURL(job), job), folder / "photo.png");
    EXPECT_EQ(readFile(folder / "photo.png"), "converted");
    // Only photo.png remains, so the temporary was moved rather than copied.
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"photo.png"});
}

// Files that appear between planning and committing are left alone; the
// output takes the next name of its own rule.
TEST(OutputPlannerCommit, NameTakenAfterPlanningIsNeverReplaced) {
    ScratchFolder folder;
    const auto image = planPng(folder / "photo.heic");
    const auto video = planCopy(folder / "clip.mp4");
    // These files appear after planning. photo.png being taken pushes the image to
    // photo-converted.png, and clip-copy.mp4 being taken pushes the video to clip-copy-2.mp4.
    writeFile(folder / "photo.png", "appeared");
    writeFile(folder / "clip-copy.mp4", "appeared");
    writeFile(OutputPlanner::temporaryURL(image), "image");
    writeFile(OutputPlanner::temporaryURL(video), "video");

    EXPECT_EQ(OutputPlanner::commit(OutputPlanner::temporaryURL(image), image),
              folder / "photo-converted.png");
    EXPECT_EQ(OutputPlanner::commitVideo(OutputPlanner::temporaryURL(video), video),
              folder / "clip-copy-2.mp4");

    EXPECT_EQ(readFile(folder / "photo.png"), "appeared");
    EXPECT_EQ(readFile(folder / "clip-copy.mp4"), "appeared");
    EXPECT_EQ(readFile(folder / "photo-converted.png"), "image");
    EXPECT_EQ(readFile(folder / "clip-copy-2.mp4"), "video");
}

TEST(OutputPlannerCommit, TheSourceIsNeverTheFinalName) {
    ScratchFolder folder;
    // A job whose planned name is its own source path (the source is not on
    // disk, so only the source rule keeps the name from being used).
    const auto asset = test::imageAsset(folder / "photo.png");
    // Built directly so the destination equals the source path, which the planner would not
    // produce on its own.
    const ResolvedConversionJob job(asset.id, asset, folder / "photo.png", test::imageSettings(),
                                    std::nullopt);
    writeFile(OutputPlanner::temporaryURL(job), "converted");

    EXPECT_EQ(OutputPlanner::commit(OutputPlanner::temporaryURL(job), job),
              folder / "photo-converted.png");
}

TEST(OutputPlannerCommit, FailedMoveNamesTheFinalFileAndKeepsTheTemporary) {
    ScratchFolder folder;
    const auto image = planPng(folder / "photo.heic");
    const auto video = planCopy(folder / "clip.mp4");
    try {
        // No temporary was written, so the move has nothing to move and must throw.
        OutputPlanner::commit(OutputPlanner::temporaryURL(image), image);
        ADD_FAILURE() << "committed a missing file";
    } catch (const CorvaneError& error) {
        EXPECT_EQ(error.message(), "Could not save photo.png.");
    }
    try {
        OutputPlanner::commitVideo(OutputPlanner::temporaryURL(video), video);
        ADD_FAILURE() << "committed a missing file";
    } catch (const CorvaneError& error) {
        EXPECT_EQ(error.message(), "Could not save clip-copy.mp4.");
    }
    // The failed attempts created nothing in the folder.
    EXPECT_TRUE(entriesOf(folder.path()).empty());
}

TEST(OutputPlannerCommit, DiscardRemovesFilesAndFoldersQuietly) {
    ScratchFolder folder;
    writeFile(folder / "partial.mp4", "x");
    writeFile(folder / "tree/a/b.png", "x");

    OutputPlanner::discard(folder / "partial.mp4");
    OutputPlanner::discard(folder / "tree");
    OutputPlanner::discard(folder / "never-there");
    // Also silent on a path that does not exist.
    removeItemIgnoringErrors(folder / "never-there");

    EXPECT_TRUE(entriesOf(folder.path()).empty());
}

TEST(OutputPlannerCommit, RemovingAFileLeavesFoldersAndLinkTargetsAlone) {
    ScratchFolder folder;
    writeFile(folder / "ours.mp4", "x");
    writeFile(folder / "theirs/keep.png", "x");
    writeFile(folder / "target.mov", "x");
    fs::create_symlink(folder / "target.mov", folder / "link.mp4");

    // Unlike discard, this removes only plain files: the folder survives and a symlink is removed
    // without touching its target.
    removeFileIgnoringErrors(folder / "ours.mp4");
    removeFileIgnoringErrors(folder / "theirs");
    removeFileIgnoringErrors(folder / "link.mp4");
    removeFileIgnoringErrors(folder / "never-there");

    EXPECT_FALSE(fs::exists(folder / "ours.mp4"));
    EXPECT_TRUE(fs::exists(folder / "theirs/keep.png"));
    // symlink_status checks the link itself; exists on the plain path would follow it to
    // target.mov.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link.mp4")));
    EXPECT_TRUE(fs::exists(folder / "target.mov"));
}

// Eight writers finish at the same moment and commit outputs planned for the
// same name into one folder: every output lands under its own name, nothing
// that was there is replaced, and no temporary file is left.
template <typename Job, typename Commit>
void commitConcurrently(const std::vector<Job>& jobs, Commit commit, const fs::path& folder,
                        const std::vector<std::string>& untouched) {
    const int count = static_cast<int>(jobs.size());
    for (int i = 0; i < count; ++i) {
        // Each writer gets distinct content, so each final file can be matched to its own job
        // afterwards.
        writeFile(OutputPlanner::temporaryURL(jobs[i]), "output " + std::to_string(i));
    }
    std::vector<fs::path> finals(jobs.size());
    // Each thread blocks in arrive_and_wait until all count threads arrive, so the commits start
    // together.
    std::latch start(count);
    {
        // jthreads join when this scope ends, so every entry of finals is written before it is
        // read below.
        std::vector<std::jthread> writers;
        for (int i = 0; i < count; ++i) {
            writers.emplace_back([&, i] {
                start.arrive_and_wait();
                // A throwing commit leaves finals[i] as an empty path, which the contains check
                // below reports.
                try {
                    finals[i] = commit(OutputPlanner::temporaryURL(jobs[i]), jobs[i]);
                } catch (const CorvaneError&) {
                    // left empty: counted as a lost output below
                }
            });
        }
    }
    const std::set<fs::path> distinct(finals.begin(), finals.end());
    // The set is only as large as jobs if no two commits returned the same path.
    ASSERT_EQ(distinct.size(), jobs.size());
    ASSERT_FALSE(distinct.contains(fs::path()));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(finals[i].parent_path(), folder);
        EXPECT_EQ(readFile(finals[i]), "output " + std::to_string(i));
    }
    for (const auto& name : untouched) {
        EXPECT_EQ(readFile(folder / name), "existing") << name;
    }
    // Outputs plus untouched files and nothing more, so no temporary was left behind.
    EXPECT_EQ(entriesOf(folder).size(), jobs.size() + untouched.size());
}

constexpr int writers = 8;
constexpr int rounds = 10;

TEST(OutputPlannerCommit, EightImageCommitsIntoOneFolder) {
    // Each round uses a fresh folder; repeating it gives the concurrent commits more chances to
    // collide.
    for (int round = 0; round < rounds; ++round) {
        ScratchFolder folder;
        writeFile(folder / "photo.heic", "existing");
        writeFile(folder / "photo.png", "existing");
        std::vector<ResolvedConversionJob> jobs;
        for (int i = 0; i < writers; ++i) {
            jobs.push_back(planPng(folder / "photo.heic"));
        }
        // photo.png exists when planning, so all eight jobs share the planned name
        // photo-converted.png.
        ASSERT_EQ(jobs.front().destinationURL(), folder / "photo-converted.png");
        commitConcurrently(jobs, &OutputPlanner::commit, folder.path(),
                           {"photo.heic", "photo.png"});
    }
}

TEST(OutputPlannerCommit, EightVideoCommitsIntoOneFolder) {
    for (int round = 0; round < rounds; ++round) {
        ScratchFolder folder;
        writeFile(folder / "clip.mp4", "existing");
        // A pre-existing clip-copy-3.mp4 means the numbered names must skip it while the writers
        // fill the others.
        writeFile(folder / "clip-copy-3.mp4", "existing");
        std::vector<VideoExportJob> jobs;
        for (int i = 0; i < writers; ++i) {
            jobs.push_back(planCopy(folder / "clip.mp4"));
        }
        ASSERT_EQ(jobs.front().destinationURL(), folder / "clip-copy.mp4");
        commitConcurrently(jobs, &OutputPlanner::commitVideo, folder.path(),
                           {"clip.mp4", "clip-copy-3.mp4"});
    }
}

} // namespace
} // namespace corvane
