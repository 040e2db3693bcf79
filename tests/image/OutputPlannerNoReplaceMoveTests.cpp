/*
 * Tests moveNoReplace with each NoReplaceMoveMethod, so every road shares one set of checks. A
 * move to a free name returns an empty error code and leaves no source behind. A target that is a
 * file, a directory or a dangling link gives file_exists, and both sides stay untouched. A missing
 * source gives no_such_file_or_directory and creates nothing. Eight threads racing at one name
 * produce exactly one winner per round.
 */
#include "CorvaneKit/platform/foundation/NoReplaceMove.h"
#include "OutputPlannerTestSupport.h"

#include <gtest/gtest.h>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScratchFolder;
using test::writeFile;

// Each test gets a fresh scratch folder; GetParam() picks the move method.
class NoReplaceMoveTest : public ::testing::TestWithParam<NoReplaceMoveMethod> {
protected:
    ScratchFolder folder;
};

TEST_P(NoReplaceMoveTest, MovesToAFreeName) {
    writeFile(folder / ".tmp", "payload");
    // An empty std::error_code converts to false, so EXPECT_FALSE means the move succeeded.
    EXPECT_FALSE(moveNoReplace(folder / ".tmp", folder / "out.png", GetParam()));
    EXPECT_EQ(readFile(folder / "out.png"), "payload");
    EXPECT_FALSE(fs::exists(folder / ".tmp"));
}

TEST_P(NoReplaceMoveTest, RefusesEveryKindOfTakenName) {
    writeFile(folder / ".tmp", "new");
    writeFile(folder / "file.png", "old");
    fs::create_directory(folder / "dir.png");
    // The link's target is never created, so this name exists only as a link.
    fs::create_symlink(folder / "nowhere", folder / "dangling.png");

    for (const char* taken : {"file.png", "dir.png", "dangling.png"}) {
        SCOPED_TRACE(taken);
        // Each refusal must leave .tmp in place with its bytes, so the same source serves all
        // three targets.
        EXPECT_EQ(moveNoReplace(folder / ".tmp", folder / taken, GetParam()),
                  std::errc::file_exists);
        EXPECT_EQ(readFile(folder / ".tmp"), "new");
    }
    EXPECT_EQ(readFile(folder / "file.png"), "old");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder / "dir.png")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "dangling.png")));
    // The refused move did not follow the dangling link and create its target.
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

TEST_P(NoReplaceMoveTest, MissingSourceFailsAndLeavesNothingBehind) {
    const auto error = moveNoReplace(folder / ".missing", folder / "out.png", GetParam());
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    // symlink_status also catches a link or placeholder left at out.png, which fs::exists alone
    // would not see if it dangled.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "out.png")));
}

// Eight movers aim at one name at the same moment, many times over: each
// round exactly one wins, the losers keep their files, and the winner's bytes
// are the ones at the name.
TEST_P(NoReplaceMoveTest, RacingMoversNeverReplaceEachOther) {
    // Twenty rounds of eight movers, each round aimed at its own target name.
    constexpr int threads = 8;
    for (int round = 0; round < 20; ++round) {
        const auto target = folder / ("race-" + std::to_string(round) + ".png");
        for (int i = 0; i < threads; ++i) {
            // Each mover's file holds its own index, so the target's contents identify the winner.
            writeFile(folder / (".tmp-" + std::to_string(i)), std::to_string(i));
        }
        // All eight threads wait at the latch and start moving together, which widens the race
        // window.
        std::latch start(threads);
        std::vector<std::error_code> results(threads);
        {
            std::vector<std::jthread> movers;
            for (int i = 0; i < threads; ++i) {
                // Everything is captured by reference except i, which each thread needs as its own
                // copy.
                movers.emplace_back([&, i] {
                    start.arrive_and_wait();
                    results[i] =
                        moveNoReplace(folder / (".tmp-" + std::to_string(i)), target, GetParam());
                });
            }
        }
        int winners = 0;
        for (int i = 0; i < threads; ++i) {
            const auto source = folder / (".tmp-" + std::to_string(i));
            if (!results[i]) {
                ++winners;
                EXPECT_EQ(readFile(target), std::to_string(i));
                EXPECT_FALSE(fs::exists(source));
            } else {
                // A loser must fail with file_exists specifically and still hold its own bytes.
                EXPECT_EQ(results[i], std::errc::file_exists);
                EXPECT_EQ(readFile(source), std::to_string(i));
                // Losers' files are removed, so each round starts from freshly written sources.
                fs::remove(source);
            }
        }
        // ASSERT stops at the first round without exactly one winner, rather than piling up
        // failures.
        ASSERT_EQ(winners, 1) << "round " << round;
    }
}

// The lambda names each instantiation after its method. The switch has no default, so the final
// "unknown" covers values outside the listed enumerators.
INSTANTIATE_TEST_SUITE_P(EveryRoad, NoReplaceMoveTest,
                         ::testing::Values(NoReplaceMoveMethod::automatic,
                                           NoReplaceMoveMethod::linkThenUnlink,
                                           NoReplaceMoveMethod::placeholderThenRename),
                         [](const auto& road) {
                             switch (road.param) {
                             case NoReplaceMoveMethod::automatic:
                                 return "automatic";
                             case NoReplaceMoveMethod::linkThenUnlink:
                                 return "linkThenUnlink";
                             case NoReplaceMoveMethod::placeholderThenRename:
                                 return "placeholderThenRename";
                             }
                             return "unknown";
                         });

} // namespace
} // namespace corvane::platform
