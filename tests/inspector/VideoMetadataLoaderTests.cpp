/*
 * Tests VideoMetadataLoader, which loads a video's tags and then its tracks in the background
 * whenever setKey receives a new path. It publishes progress through state() and the stateChanged
 * signal. A FakeMetadataSource records each call as "tags name" or "tracks name", and it can fail
 * the tracks step or block the worker at a Gate so a test can act mid-load. The cases cover
 * repeated keys, failure, clearing the key, coalescing of rapid key changes, stop, destruction
 * during a load, and a real missing file.
 */
#include "Corvane/inspector/VideoMetadataLoader.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "tests/inspector/FakeMetadataSource.h"
#include "tests/support/TempDir.h"

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace corvane::inspectortest {
namespace {

using modeltest::Gate;
using Path = std::filesystem::path;

// fake is declared before loader, so it is constructed first and its source exists when the loader
// is built from it.
struct LoaderWorld {
    std::shared_ptr<FakeMetadataSource> fake = std::make_shared<FakeMetadataSource>();
    VideoMetadataLoader loader{fake->source()};

    // Keeps the event loop running for up to 10 s until loading clears, which lets the worker's
    // queued result reach the loader.
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(!loader.state().metadataLoading, 10000); }
};

// These paths never exist on disk; the fake answers for them by file name.
const Path clipA = "/videos/a.mov";
const Path clipB = "/videos/b.mkv";

TEST(VideoMetadataLoaderTest, LoadsTagsThenTracksOfTheKeyedVideo) {
    LoaderWorld world;
    // setKey marks loading and empties the lists at once, before any worker runs.
    world.loader.setKey(clipA);
    EXPECT_TRUE(world.loader.state().metadataLoading);
    EXPECT_TRUE(world.loader.state().metadataEntries.empty());
    world.settle();

    const VideoMetadataLoadState& state = world.loader.state();
    EXPECT_EQ(state.metadataEntries, FakeMetadataSource::tagsOf(clipA));
    EXPECT_EQ(state.mediaTracks, FakeMetadataSource::tracksOf(clipA));
    EXPECT_FALSE(state.metadataError.has_value());
    // One tags call then one tracks call, in that order.
    EXPECT_EQ(world.fake->calls(), (std::vector<std::string>{"tags a.mov", "tracks a.mov"}));

    world.loader.setKey(clipA); // the same key: nothing runs again
    EXPECT_FALSE(world.loader.state().metadataLoading);
    EXPECT_EQ(world.fake->calls().size(), 2U);
}

TEST(VideoMetadataLoaderTest, TrackFailureAfterTagsLeavesBothListsEmptyWithTheError) {
    LoaderWorld world;
    // Tags succeed but tracks fail, so the tags already read are dropped as well. The error is
    // "Could not read tracks: " followed by the library's text.
    world.fake->failTracks(clipA);
    world.loader.setKey(clipA);
    world.settle();

    const VideoMetadataLoadState& state = world.loader.state();
    EXPECT_TRUE(state.metadataEntries.empty());
    EXPECT_TRUE(state.mediaTracks.empty());
    EXPECT_EQ(state.metadataError,
              "Could not read tracks: Invalid data found when processing input.");
}

TEST(VideoMetadataLoaderTest, NoVideoLeavesEmptyListsNoErrorAndNotLoading) {
    LoaderWorld world;
    world.fake->failTracks(clipA);
    world.loader.setKey(clipA);
    world.settle();
    ASSERT_TRUE(world.loader.state().metadataError.has_value());

    // Clearing the key resets to the default state, error included, without touching the source.
    world.loader.setKey(std::nullopt);
    EXPECT_EQ(world.loader.state(), VideoMetadataLoadState{});
    EXPECT_EQ(world.fake->calls().size(), 2U);
}

// A new key mid-load starts from empty lists and the old result never shows;
// keys passed over while a load runs are never opened at all.
TEST(VideoMetadataLoaderTest, SelectionChangeMidLoadDropsTheStaleResultAndCoalesces) {
    LoaderWorld world;
    auto gate = std::make_shared<Gate>();
    // The worker blocks inside the source for clipA until the gate opens; waiting() reaching 1
    // proves it is held there.
    world.fake->holdAt(gate, clipA);
    std::vector<VideoMetadataLoadState> shown;
    QObject::connect(&world.loader, &VideoMetadataLoader::stateChanged,
                     [&] { shown.push_back(world.loader.state()); });

    world.loader.setKey(clipA);
    QTRY_COMPARE_WITH_TIMEOUT(gate->waiting(), 1, 10000);
    // c.mp4 and d.mp4 are replaced before the held load ends, and the call log shows they are
    // never opened: only the last key, b.mkv, loads next.
    for (const char* name : {"/videos/c.mp4", "/videos/d.mp4", "/videos/b.mkv"}) {
        world.loader.setKey(Path(name));
        EXPECT_TRUE(world.loader.state().metadataLoading);
        EXPECT_TRUE(world.loader.state().metadataEntries.empty());
    }
    gate->open();
    world.settle();

    EXPECT_EQ(world.loader.state().metadataEntries, FakeMetadataSource::tagsOf(clipB));
    EXPECT_EQ(world.loader.state().mediaTracks, FakeMetadataSource::tracksOf(clipB));
    // Every state emitted is checked, so even a brief flash of clipA's tags would fail.
    for (const VideoMetadataLoadState& state : shown) {
        EXPECT_NE(state.metadataEntries, FakeMetadataSource::tagsOf(clipA));
    }
    EXPECT_EQ(world.fake->calls(), (std::vector<std::string>{"tags a.mov", "tracks a.mov",
                                                             "tags b.mkv", "tracks b.mkv"}));
}

TEST(VideoMetadataLoaderTest, StopDropsTheRunningLoadAndTheSameKeyLoadsAgainAfterwards) {
    LoaderWorld world;
    auto gate = std::make_shared<Gate>();
    world.fake->holdAt(gate, clipA);
    world.loader.setKey(clipA);
    QTRY_COMPARE_WITH_TIMEOUT(gate->waiting(), 1, 10000);
    // Stop comes while the worker is held; opening the gate afterwards lets it finish both calls,
    // but its result must be discarded.
    world.loader.stop();
    gate->open();
    // The dropped result never lands: the state stays as the load left it.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(world.fake->calls().size(), 2U);
    EXPECT_TRUE(world.loader.state().metadataEntries.empty());

    // Unlike the repeated key in the first test, this setKey loads again, so stop leaves the key
    // open for a fresh load.
    world.loader.setKey(clipA);
    world.settle();
    EXPECT_EQ(world.loader.state().metadataEntries, FakeMetadataSource::tagsOf(clipA));
    EXPECT_EQ(world.fake->calls().size(), 4U);
}

TEST(VideoMetadataLoaderTest, DestroyedWhileLoadingNeverWaitsForTheWorker) {
    auto fake = std::make_shared<FakeMetadataSource>();
    auto gate = std::make_shared<Gate>();
    fake->holdAt(gate, clipA);
    {
        VideoMetadataLoader loader(fake->source());
        loader.setKey(clipA);
        QTRY_COMPARE_WITH_TIMEOUT(gate->waiting(), 1, 10000);
    } // returns at once although the worker is still held
    gate->open();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // The released worker still completes both calls, with no loader left to receive the result.
    EXPECT_EQ(fake->calls().size(), 2U);
}

TEST(VideoMetadataLoaderTest, AVanishedFileShowsTheLibrarysReadError) {
    testsupport::TempDir dir;
    // A default-constructed loader uses the real source, and the TempDir path is never created.
    VideoMetadataLoader loader;
    loader.setKey(dir / "gone.mov");
    QTRY_VERIFY_WITH_TIMEOUT(!loader.state().metadataLoading, 10000);
    ASSERT_TRUE(loader.state().metadataError.has_value());
    // rfind from position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(loader.state().metadataError->rfind("Could not read metadata: ", 0), 0U);
    EXPECT_TRUE(loader.state().mediaTracks.empty());
}

} // namespace
} // namespace corvane::inspectortest
