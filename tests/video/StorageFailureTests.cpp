// A full disk is told as the system's own error, exactly: its kind and its
// whole text, never a container's message that merely ends with the same
// words.

#include "CorvaneKit/video/VideoExporter.h"
#include "CorvaneKit/video/VideoInspector.h"
#include "CorvaneKit/video/VideoMetadata.h"
#include "CorvaneKit/video/VideoOutputPlanner.h"
#include "tests/ffshim/MetadataFixtures.h"
#include "tests/support/SmallDisk.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <system_error>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Mode = VideoExportMode;
using Container = VideoOutputContainer;

constexpr double infinity = std::numeric_limits<double>::infinity();

// "ENOSPC: <text>" for a std::system_error, the kind and text otherwise.
std::string failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::system_error& error) {
        const bool full = error.code() == std::errc::no_space_on_device;
        return std::string(full ? "ENOSPC: " : "another system error: ") + error.what();
    } catch (const std::exception& error) {
        return std::string("not a system error: ") + error.what();
    }
    return "completed";
}

ImportedVideoAsset assetOf(const fs::path& source) {
    return {platform::Uuid::random(),
            source,
            source.parent_path(),
            ImportKind::looseFile,
            source.filename().string(),
            VideoInspector::inspect(source, {}),
            std::nullopt};
}

const std::string noSpace =
    "ENOSPC: " + std::make_error_code(std::errc::no_space_on_device).message();

// Exports into a small disk: the lossless copy (FFmpeg's and the exact one)
// runs out of room part-way.
TEST(StorageFailure, ACopyOntoAFullDiskFailsWithTheSystemsError) {
    testsupport::TempDir folder;
    const testsupport::SmallDisk disk(folder / "disk", 64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    const struct {
        const char* what;
        fs::path source;
        std::optional<Container> container;
    } rows[] = {
        {"copy into MKV", testing::keyEveryTwoSecondsMp4(), Container::mkv},
        {"copy into MP4", testing::keyEveryFiveSecondsMkv(), Container::mp4},
        {"exact copy", testing::keyEveryTwoSecondsMp4(), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const VideoExportSettings settings(Mode::passthrough, VideoExportResolution::original,
                                           std::nullopt, row.container);
        const VideoExportJob job =
            OutputPlanner::planVideo(assetOf(row.source), settings, OutputRule::customDirectory({}),
                                     disk.path(), {}, std::nullopt, 0.5, 18.5);
        EXPECT_EQ(failureOf([&] { exportVideo(job, OutputPlanner::temporaryURL(job), {}, {}); }),
                  noSpace);
        EXPECT_TRUE(fs::is_empty(disk.path()));
    }
}

// The merge writes the exported file again beside it: on a disk with room
// for one copy only, it fails with the system's error and the export stays.
TEST(StorageFailure, AMergeOntoAFullDiskFailsWithTheSystemsError) {
    testsupport::TempDir folder;
    const fs::path source = testing::multiTrackMkv();
    const fs::path whole = folder / "whole.mkv";
    ASSERT_EQ(ffshim_remux_trim(source.c_str(), whole.c_str(), "matroska", true, true, nullptr,
                                nullptr, nullptr, 0, 0),
              0);
    const std::uintmax_t size = fs::file_size(whole);
    const testsupport::SmallDisk disk(folder / "disk", size + size / 2);
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    const fs::path exported = disk.path() / "exported.mkv";
    fs::copy_file(whole, exported);
    const VideoExportJob job(std::nullopt, assetOf(source), disk.path() / "out", {0, 4},
                             VideoExportSettings(Mode::passthrough));
    EXPECT_EQ(failureOf([&] { VideoMetadata::apply(job, exported, 0, infinity, {}); }), noSpace);
    EXPECT_EQ(fs::file_size(exported), size);
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace corvane
