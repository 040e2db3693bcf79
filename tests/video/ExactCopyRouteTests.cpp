// A trimmed lossless copy of a QuickTime-family file kept in its own
// container starts exactly at the trim, whatever the family's extension.

#include "CorvaneKit/ffshim/ffshim_video_span.h"
#include "CorvaneKit/video/VideoExporter.h"
#include "CorvaneKit/video/VideoInspector.h"
#include "CorvaneKit/video/VideoOutputPlanner.h"
#include "tests/ffshim/RemuxFixtures.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The key frame fixture (a key frame every 2 s, 25 fps) cut from 3.3 to
// 7.3 s: the exact copy shows the pictures from the one at 3.28 s to the
// one at 7.28 s, 4.04 s; a copy from the key frame at 2 s would show 5.32 s.
TEST(ExactCopyRoute, ATrimmedCopyIntoItsOwnContainerStartsAtTheTrim) {
    for (const char* name : {"clip.mp4", "clip.m4v", "clip.M4V", "clip.mov"}) {
        SCOPED_TRACE(name);
        testsupport::TempDir folder;
        const fs::path source = folder / name;
        fs::copy_file(testing::keyEveryTwoSecondsMp4(), source);
        const ImportedVideoAsset asset{platform::Uuid::random(),
                                       source,
                                       folder.path(),
                                       ImportKind::looseFile,
                                       name,
                                       VideoInspector::inspect(source, {}),
                                       std::nullopt};
        const VideoExportJob job = OutputPlanner::planVideo(
            asset, VideoExportSettings(VideoExportMode::passthrough),
            OutputRule::customDirectory({}), folder.path() / "out", {}, std::nullopt, 3.3, 7.3);
        const fs::path output = OutputPlanner::temporaryURL(job);
        fs::create_directories(output.parent_path());
        exportVideo(job, output, {}, {});
        double start = -1;
        double end = -1;
        ASSERT_EQ(ffshim_video_span(output.c_str(), false, nullptr, &start, &end), 0);
        EXPECT_NEAR(start, 0, 0.001);
        EXPECT_NEAR(end, 4.04, 0.001);
    }
}

} // namespace
} // namespace corvane
