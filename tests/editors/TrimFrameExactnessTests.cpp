// A range applied in the trim editor is the range the export cuts: real
// files with B-frames, the real model and exporter, frames read back.
#include "Corvane/editors/trim/TrimWindowRoot.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/model/ModelServices.h"
#include "Corvane/platform/UserDefaults.h"
#include "tests/ffshim/MediaFixtures.h"
#include "tests/model/ModelFakes.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using modeltest::ModelWorld;
using modeltest::waitUntil;

constexpr int width = 64;
constexpr int height = 48;
constexpr int frameRate = 25;

// Each frame shows its own number: the left half's level is the number's
// low four bits, the right half's its high bits, in steps of 13 within the
// video range (16-235) that survive lossy coding.
std::vector<std::string> numberedSource(const std::string& muxer) {
    return {"-f", "lavfi", "-i",
            "color=c=gray:s=64x48:r=25:d=4",
            "-vf",
            "geq=lum='16+13*if(lt(X,32),mod(N,16),floor(N/16))':cb=128:cr=128",
            "-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-g", "25",
            "-keyint_min", "25", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-f", muxer};
}

// Grey output is full range: back to the video range's steps.
int levelIndex(double mean) { return static_cast<int>(std::lround(mean * 219.0 / 255.0 / 13.0)); }

// The numbers of the frames a file presents, in order, decoded by ffmpeg.
std::vector<int> presentedNumbers(const std::filesystem::path& file) {
    const std::string command = "ffmpeg -v error -i '" + file.string() +
                                "' -fps_mode passthrough -f rawvideo -pix_fmt gray -s 64x48 - 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::vector<int> numbers;
    std::vector<unsigned char> frame(static_cast<std::size_t>(width * height));
    while (pipe && std::fread(frame.data(), 1, frame.size(), pipe.get()) == frame.size()) {
        double left = 0;
        double right = 0;
        for (int y = 8; y < height - 8; ++y) {
            for (int x = 4; x < 28; ++x) {
                left += frame[static_cast<std::size_t>(y * width + x)];
                right += frame[static_cast<std::size_t>(y * width + x + 32)];
            }
        }
        const double samples = (height - 16) * 24;
        numbers.push_back(levelIndex(left / samples) + 16 * levelIndex(right / samples));
    }
    return numbers;
}

struct Route {
    const char* name;
    const char* muxer;
    VideoExportMode mode;
};

class TrimFrameExactnessTest : public ::testing::TestWithParam<Route> {};

TEST_P(TrimFrameExactnessTest, TheAppliedRangeIsTheRangeTheExportCuts) {
    const Route route = GetParam();
    ModelWorld world;
    ModelServices services = world.productionServices();
    AppModel model(services);
    model.setMediaSection(MediaSection::videos);
    model.setVideoExportMode(route.mode);

    const std::string name = std::string("numbered.") + route.name;
    const std::filesystem::path source = world.media(name);
    std::filesystem::copy_file(testing::cachedFFmpegOutput(name, numberedSource(route.muxer)),
                               source);
    ASSERT_EQ(presentedNumbers(source).size(), 100u);
    model.importVideos({source});
    ASSERT_TRUE(waitUntil([&] { return !model.isImportingVideos(); }));
    ASSERT_EQ(model.videoAssets().size(), 1u);
    const ImportedVideoAsset video = model.videoAssets().front();

    // Frames 30 to 69: typed as their boundaries, applied in the editor.
    bool closed = false;
    std::unique_ptr<VideoTrimEditorView> editor(
        makeTrimWindowRoot(model, video, [&] { closed = true; }, {}));
    editor->show();
    editor->startField()->setFocus();
    editor->startField()->selectAll();
    QTest::keyClicks(editor->startField(), QStringLiteral("1.2"));
    editor->endField()->setFocus();
    editor->endField()->selectAll();
    QTest::keyClicks(editor->endField(), QStringLiteral("00:00:02.800"));
    ASSERT_TRUE(editor->applyButton()->isEnabled());
    editor->applyButton()->click();
    ASSERT_TRUE(closed);
    EXPECT_EQ(model.trimRange(video), (VideoTrimRange{1.2, 2.8}));

    QSignalSpy flag(&model, &AppModel::isExportingVideosChanged);
    model.exportVideos();
    ASSERT_TRUE(waitUntil([&] { return flag.count() == 2; }, std::chrono::seconds(60)));
    const auto* done = model.videoItemState(video.id).get<LibraryItemState::Completed>();
    ASSERT_NE(done, nullptr);

    const std::vector<int> numbers = presentedNumbers(done->outputURL);
    ASSERT_FALSE(numbers.empty());
    if (route.mode != VideoExportMode::passthrough) {
        std::vector<int> expected;
        for (int n = 30; n < 70; ++n) {
            expected.push_back(n);
        }
        EXPECT_EQ(numbers, expected);
        return;
    }
    // A lossless cut starts at or before the chosen frame, on a key frame
    // (every 25th here), unless the container's edit list hides the frames
    // before the chosen one, and keeps the chosen frames in order. It shows
    // nothing after the end, so at the end it can only lose the B-frames (at
    // most three here) that need the picture after the end to decode.
    EXPECT_LE(numbers.front(), 30);
    EXPECT_TRUE(numbers.front() == 30 || numbers.front() % 25 == 0) << numbers.front();
    for (std::size_t index = 1; index < numbers.size(); ++index) {
        EXPECT_EQ(numbers[index], numbers[index - 1] + 1) << "at " << index;
    }
    EXPECT_LT(numbers.back(), 70);
    EXPECT_GE(numbers.back(), 70 - 4);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, TrimFrameExactnessTest,
    ::testing::Values(Route{"mp4", "mp4", VideoExportMode::h264},
                      Route{"mkv", "matroska", VideoExportMode::h264},
                      Route{"mp4", "mp4", VideoExportMode::passthrough},
                      Route{"mkv", "matroska", VideoExportMode::passthrough}),
    [](const ::testing::TestParamInfo<Route>& param) {
        return std::string(param.param.name) +
               (param.param.mode == VideoExportMode::passthrough ? "Copy" : "Encode");
    });

} // namespace
} // namespace corvane
