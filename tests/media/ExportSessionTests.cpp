#include "CorvaneKit/platform/media/ExportSession.h"
#include "tests/ffshim/MediaFixtures.h"
#include "tests/ffshim/RemuxFixtures.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

using namespace corvane::testing;

std::filesystem::path oneSecondMp4() {
    return cachedFFmpegOutput(
        "second.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=1", "-c:v",
                       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mp4"});
}

// A session whose output name is already taken fails and leaves what is
// there, for every preset kind and whatever took the name.
TEST(ExportSessionOutput, NameTakenBeforeTheExportIsLeftAlone) {
    TemporaryFolder folder;
    const auto file = folder / "file.mp4";
    writeText(file, "theirs");
    const auto directory = folder / "folder.mp4";
    std::filesystem::create_directory(directory);
    writeText(directory / "inside", "theirs");
    for (const std::string_view preset :
         {exportpreset::passthrough, exportpreset::highestQuality}) {
        for (const auto& output : {file, directory}) {
            SCOPED_TRACE(std::string(preset) + " " + output.filename().string());
            auto session = ExportSession::create(Asset::load(oneSecondMp4(), {}), preset);
            ASSERT_TRUE(session);
            session->setOutputURL(output);
            session->setOutputFileType(std::string(exportfiletype::mpeg4));
            EXPECT_EQ(session->exportAndWait({}), ExportSession::Status::failed);
        }
    }
    EXPECT_EQ(testsupport::readFile(file), "theirs");
    EXPECT_EQ(testsupport::readFile(directory / "inside"), "theirs");
}

// What a passthrough leaves out is told for the file type it writes, and the
// copy leaves out just that: cover art has no place in QuickTime but stays in
// MPEG-4, also when the session was asked before its file type changed.
TEST(ExportSessionPassthrough, TracksLeftOutAreThoseOfTheFileTypeWritten) {
    TemporaryFolder folder;
    const struct {
        std::string_view fileType;
        std::vector<std::string> leftOut;
    } rows[] = {
        {exportfiletype::quickTimeMovie, {"video 2"}},
        {exportfiletype::mpeg4, {}},
        {exportfiletype::quickTimeMovie, {"video 2"}},
    };
    auto session =
        ExportSession::create(Asset::loadHeader(withCoverArt(), {}), exportpreset::passthrough);
    ASSERT_TRUE(session);
    int written = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.fileType));
        session->setOutputFileType(std::string(row.fileType));
        std::vector<std::string> leftOut{"stale"};
        ASSERT_EQ(session->tracksPassthroughLeavesOut(leftOut), 0);
        EXPECT_EQ(leftOut, row.leftOut);
        session->setOutputURL(folder / ("copy" + std::to_string(++written)));
        ASSERT_EQ(session->exportAndWait({}), ExportSession::Status::completed);
        EXPECT_EQ(session->droppedTracks(), row.leftOut);
    }
}

} // namespace
} // namespace corvane::platform
