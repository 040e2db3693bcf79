/*
 * Tests OutputPlanner::removeStaleTemporaries, which sweeps the folders it is given for leftover
 * temporary files. Each test creates files in a scratch folder and backdates their modification
 * times from a fixed clock value `now`. It then runs one sweep with a one-day minimum age and
 * checks which entries are left. Together the cases pin down the name pattern a temporary must
 * match and the age boundary. They also show that folders, symbolic links and files in subfolders
 * are left alone, that keep paths are matched by file identity, and that folders that cannot be
 * listed are skipped.
 */
#include "CorvaneKit/image/OutputPlanner.h"
#include "OutputPlannerTestSupport.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScratchFolder;
using test::writeFile;

// A name in UUID form; ".corvane-" plus this, with or without an extension, is the reference
// temporary name.
constexpr const char* uuid = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
// The minimum age handed to the sweep, in seconds: 24 hours.
constexpr double oneDay = 86400;

// Sets the modification time of the entry itself (not of a link's target).
void setAge(const fs::path& path, std::chrono::system_clock::time_point now,
            std::chrono::seconds age) {
    const auto when = std::chrono::system_clock::to_time_t(now - age);
    const timespec times[2] = {{when, 0}, {when, 0}};
    // AT_SYMLINK_NOFOLLOW stamps the link entry itself, so the symlink case can age the link while
    // its target's age is set separately.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class OutputPlannerSweep : public ::testing::Test {
protected:
    ScratchFolder scratch;
    // A fixed clock value rather than the real time, so ages are exact and the exactly-24-hour
    // case cannot drift while the test runs.
    const std::chrono::system_clock::time_point now =
        std::chrono::system_clock::from_time_t(2'000'000'000);

    // Writes a one-byte file under the scratch folder, creating parent folders as needed, and
    // backdates it by `age`.
    fs::path file(const std::string& name, std::chrono::seconds age) {
        const auto path = scratch / name;
        writeFile(path, "x");
        setAge(path, now, age);
        return path;
    }
};

TEST_F(OutputPlannerSweep, DeletesOnlyAgedTemporaryFiles) {
    const std::string temp = std::string(".corvane-") + uuid;
    struct Entry {
        std::string name;
        std::chrono::seconds age;
        bool deleted;
    };
    // The UUID may be upper or lower case, and the extension may be absent or compound. An age
    // equal to the minimum counts as stale. A 23-hour age keeps the file, and so does a non-UUID,
    // a UUID whose last group is one digit short, a missing leading dot or a capital C.
    const Entry entries[] = {
        {temp + ".png", 2 * 24h, true},
        {temp + ".webp.part", 24h, true}, // exactly the minimum age
        {".corvane-1b4e28ba-2fa1-11d2-883f-0016d3cca427.mov", 2 * 24h, true},
        {".corvane-2B4E28BA-2FA1-11D2-883F-0016D3CCA427", 2 * 24h, true},
        {".corvane-3B4E28BA-2FA1-11D2-883F-0016D3CCA427.png", 23h, false},
        {".corvane-not-a-uuid.png", 2 * 24h, false},
        {".corvane-4B4E28BA-2FA1-11D2-883F-0016D3CCA42.png", 2 * 24h, false},
        {"corvane-5B4E28BA-2FA1-11D2-883F-0016D3CCA427.png", 2 * 24h, false},
        {".Corvane-6B4E28BA-2FA1-11D2-883F-0016D3CCA427.png", 2 * 24h, false},
        {"photo.png", 30 * 24h, false},
    };
    for (const auto& entry : entries) {
        file(entry.name, entry.age);
    }

    OutputPlanner::removeStaleTemporaries({scratch.path()}, now, oneDay);

    for (const auto& entry : entries) {
        EXPECT_EQ(fs::exists(scratch / entry.name), !entry.deleted) << entry.name;
    }
}

TEST_F(OutputPlannerSweep, KeepsFoldersLinksAndWhatLiesBelow) {
    // A folder that has a temporary's name and age and holds a file: a sweep that removed it
    // recursively would lose inside.png.
    const auto folderNamedLikeTemp = scratch / ".corvane-7B4E28BA-2FA1-11D2-883F-0016D3CCA427.png";
    fs::create_directory(folderNamedLikeTemp);
    writeFile(folderNamedLikeTemp / "inside.png", "x");
    setAge(folderNamedLikeTemp, now, 48h);

    const auto target = file("kept-target.png", 48h);
    const auto link = scratch / ".corvane-8B4E28BA-2FA1-11D2-883F-0016D3CCA427.png";
    // A link named like a temporary that points at an ordinary old file: neither the link nor its
    // target may be deleted.
    fs::create_symlink(target, link);
    setAge(link, now, 48h);

    // A matching old file one level down in Sub; it survives because the sweep does not descend
    // into subfolders.
    const auto nested = scratch / "Sub" / ".corvane-9B4E28BA-2FA1-11D2-883F-0016D3CCA427.png";
    writeFile(nested, "x");
    setAge(nested, now, 48h);

    OutputPlanner::removeStaleTemporaries({scratch.path()}, now, oneDay);

    EXPECT_TRUE(fs::exists(folderNamedLikeTemp / "inside.png"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::exists(nested));
}

// A file to keep is known by the file it is, whichever path names it: here
// one through a linked folder.
TEST_F(OutputPlannerSweep, NeverDeletesAFileToKeepWhateverItsName) {
    const auto chosen = file(std::string(".corvane-") + uuid + ".mov", 48h);
    const auto leftover = file(".corvane-2B4E28BA-2FA1-11D2-883F-0016D3CCA427.mov", 48h);
    const auto linkedFolder = scratch / "linked";
    // "linked" points back at the scratch folder, so linkedFolder / name and chosen are two paths
    // to one file.
    fs::create_directory_symlink(scratch.path(), linkedFolder);

    // The keep entry is given only through the linked path. chosen survives while leftover, an
    // equally old match, is removed, so keeping applies per file and does not stop the sweep.
    OutputPlanner::removeStaleTemporaries({scratch.path()}, now, oneDay,
                                          {linkedFolder / chosen.filename()});

    EXPECT_TRUE(fs::exists(chosen));
    EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(OutputPlannerSweep, SkipsFoldersItCannotListAndGoesOn) {
    // The set is ordered, so the folders that cannot be listed come first.
    const auto notAFolder = file("a-plain.txt", 48h);
    const auto stale = file(std::string("b/.corvane-") + uuid + ".png", 48h);

    // The sweep must pass over a missing folder and a plain file without throwing, still clean b,
    // and leave the plain file untouched.
    OutputPlanner::removeStaleTemporaries({scratch / "a-missing", notAFolder, scratch / "b"}, now,
                                          oneDay);

    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(notAFolder));
}

} // namespace
} // namespace corvane
