#include "CorvaneKit/platform/media/ExportSession.h"
#include "tests/ffshim/MediaFixtures.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace corvane::platform
