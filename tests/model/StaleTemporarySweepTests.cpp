// The sweep of day-old temporaries that follows a batch never takes a file
// of either library, however it is named or reached.

#include "ModelFakes.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace corvane::modeltest {
namespace {

namespace fs = std::filesystem;

class StaleTemporarySweep : public ::testing::Test {
protected:
    ModelWorld world;
    std::unique_ptr<AppModel> model = world.makeModel();

    void SetUp() override { model->setMediaSection(MediaSection::videos); }

    // A file named like a temporary of an earlier run, two days old.
    Path oldTemporary(const std::string& extension) {
        const Path file =
            world.touch(".corvane-" + platform::Uuid::random().string() + "." + extension);
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(48));
        return file;
    }

    // Exports the library's videos beside their sources and waits for the
    // sweep of that folder to take `leftover`.
    void exportAndSweep(const Path& leftover) {
        QSignalSpy flag(model.get(), &AppModel::isExportingVideosChanged);
        model->exportVideos();
        ASSERT_TRUE(waitUntil([&] { return flag.count() == 2; }));
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(leftover); }));
    }
};

// The library's video is a link to a file named like a temporary: that file
// is the one the user chose, and stays.
TEST_F(StaleTemporarySweep, KeepsTheFileALibraryVideoLinksTo) {
    const Path target = oldTemporary("mov");
    const Path leftover = oldTemporary("mov");
    const Path link = world.media("clip.mov");
    fs::create_symlink(target, link);
    model->setVideoAssets({looseVideo(link)});

    exportAndSweep(leftover);

    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(link));
}

// An image of the library named like a temporary, in the folder a video
// batch sweeps, stays too.
TEST_F(StaleTemporarySweep, KeepsAnImageOfTheLibraryNamedLikeATemporary) {
    const Path image = oldTemporary("png");
    const Path leftover = oldTemporary("png");
    model->setAssets({looseImage(image)});
    model->setVideoAssets({looseVideo(world.touch("clip.mov"))});

    exportAndSweep(leftover);

    EXPECT_TRUE(fs::exists(image));
}

} // namespace
} // namespace corvane::modeltest
