// Times the trim timeline on real files: the 16-cell strip (drawn one frame
// at a time, as the timeline's worker does), a 41-frame zoom (the frame
// navigator's window and pictures), and stepping with the arrow key held
// (auto-repeat every 33 ms) through the timeline itself.
//
// Usage: app_trim_timeline FILE... (bench/trim_timeline_bench.sh makes a
// 10-minute 1080p MP4 and MKV and runs it on both).

#include "BenchSupport.h"
#include "Corvane/editors/trim/TrimTimelineGeometry.h"
#include "Corvane/editors/trim/TrimTimelineSources.h"
#include "Corvane/editors/trim/VideoTrimTimeline.h"
#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "CorvaneKit/video/VideoFrameNavigator.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

using namespace corvane;

namespace {

// Converts the time since `since` into seconds as a double, so 1500 ms reads as 1.5.
double elapsed(bench::Clock::time_point since) {
    return std::chrono::duration<double>(bench::Clock::now() - since).count();
}

struct VideoFacts {
    double duration = 0;
    double frameRate = 0;
};

// The reader is opened only to read the descriptor's duration and nominal frame rate. It is
// destroyed when the function returns, so each timing below opens the file again on its own.
VideoFacts factsOf(const std::filesystem::path& file) {
    const auto reader = FFmpegMediaReader::open(
        file, {.decode = false, .decodeAudio = false, .decodeVideo = true}, {});
    return {reader->descriptor().durationSeconds(), reader->descriptor().nominalFrameRate()};
}

void timeStrip(const std::filesystem::path& file, const VideoFacts& facts) {
    std::vector<double> rounds;
    // Each measure runs three rounds and prints their median, so one unusual round does not set
    // the reported figure.
    for (int round = 0; round < 3; ++round) {
        int cells = 0;
        int failed = 0;
        // CPU time is sampled next to wall time. A CPU figure above the wall figure means the work
        // ran on more than one thread.
        const double cpuBefore = bench::processCpuSeconds();
        const auto start = bench::Clock::now();
        // The cell times come from the clip duration and the timeline's frame count. The callback
        // runs once per cell as that cell is drawn.
        drawTrimStrip(file, trimStripCellTimes(facts.duration, TrimTimelineMetrics::frameCount), {},
                      [&](int, std::optional<QImage> picture) {
                          // An empty optional counts as a failed cell, so cells plus failed equals
                          // the number of callbacks.
                          ++(picture ? cells : failed);
                      });
        rounds.push_back(elapsed(start));
        std::printf("  strip round %d: %d cells, %d failed, %.3f s (%.2f s of CPU)\n", round + 1,
                    cells, failed, rounds.back(), bench::processCpuSeconds() - cpuBefore);
    }
    std::printf("  strip median: %.3f s\n", bench::median(rounds));
}

void timeZoom(const std::filesystem::path& file, const VideoFacts& facts) {
    std::vector<double> rounds;
    for (int round = 0; round < 3; ++round) {
        auto start = bench::Clock::now();
        // The navigator is opened anew in every round. Its open time is reported apart from the
        // window and picture time.
        const auto navigator =
            VideoFrameNavigator::open(file, facts.duration, facts.frameRate, {});
        const double openSeconds = elapsed(start);
        start = bench::Clock::now();
        const double cpuBefore = bench::processCpuSeconds();
        // The centre moves each round: 0.3, 0.5 and 0.7 of the duration. For a 600 s clip that is
        // 180 s, 300 s and 420 s.
        const double around = facts.duration * (0.3 + 0.2 * round);
        const auto window = navigator->window(around, 20, 20, {});
        // When no window comes back, an empty frame list is passed, so the thumbnail call still
        // runs and the round still gets a time.
        const auto pictures = navigator->thumbnails(window ? window->frames
                                                           : std::vector<VideoFrame>{},
                                                    TrimTimelineMetrics::zoomImagePixels, {});
        rounds.push_back(elapsed(start));
        std::printf("  zoom round %d at %.1f s: navigator open %.3f s, %zu frames, %zu pictures "
                    "in %.3f s (%.2f s of CPU)\n",
                    round + 1, around, openSeconds, window ? window->frames.size() : 0,
                    pictures.size(), rounds.back(), bench::processCpuSeconds() - cpuBefore);
    }
    std::printf("  zoom median: %.3f s\n", bench::median(rounds));
}

void timeKeyRepeat(const std::filesystem::path& file, const VideoFacts& facts) {
    VideoTrimTimeline timeline;
    // The width is fixed at 724 pixels and the height comes from the size hint, so the timeline
    // has the same geometry on every run.
    timeline.resize(724, timeline.sizeHint().height());
    timeline.setVideo({.url = file, .duration = facts.duration, .frameRate = facts.frameRate});
    const double start = facts.duration / 2;
    // The range starts halfway through and ends at the clip's end. Key steps move the start, and
    // the printout later turns that movement into frames.
    timeline.setRange({start, facts.duration});
    // Allows up to 60 s for the timeline to make its navigator. Without one the key presses are
    // not timed at all.
    if (!QTest::qWaitFor([&] { return timeline.navigator() != nullptr; }, 60000)) {
        std::printf("  no navigator\n");
        return;
    }
    constexpr int presses = 90;
    std::vector<bench::Clock::time_point> pressedAt;
    std::vector<double> latencies;
    std::size_t mostWaiting = 0;
    // The n-th edit is paired with the n-th press, which assumes edits arrive one per press and in
    // order. `at` throws if an edit arrives with no press left to match it.
    QObject::connect(&timeline, &VideoTrimTimeline::rangeEdited, [&](VideoTrimRange) {
        latencies.push_back(elapsed(pressedAt.at(latencies.size())));
    });
    QTimer repeat;
    repeat.setInterval(33);
    QObject::connect(&repeat, &QTimer::timeout, [&] {
        if (pressedAt.size() == presses) {
            repeat.stop();
            return;
        }
        // The last argument marks every press after the first as auto-repeat, as a held key sends
        // them.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(),
                        !pressedAt.empty());
        pressedAt.push_back(bench::Clock::now());
        QCoreApplication::sendEvent(&timeline, &press);
        // The queue length is sampled right after each press is delivered, and the largest value
        // seen is kept.
        mostWaiting = std::max(mostWaiting, timeline.queuedStepCount());
    });
    repeat.start();
    // The wait result is ignored. If fewer than 90 edits land within 60 s, the printout shows how
    // many were applied.
    static_cast<void>(QTest::qWaitFor([&] { return latencies.size() == presses; }, 60000));
    double sum = 0;
    double worst = 0;
    for (const double latency : latencies) {
        sum += latency;
        worst = std::max(worst, latency);
    }
    std::printf("  key repeat: %zu of %d steps applied, %.1f frames moved, latency mean %.1f ms, "
                "max %.1f ms, most steps waiting behind the one in flight: %zu\n",
                latencies.size(), presses, (timeline.range().startSeconds - start) * facts.frameRate,
                latencies.empty() ? 0.0 : 1000 * sum / static_cast<double>(latencies.size()),
                1000 * worst, mostWaiting);
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The application object is built before the argument check, because the widgets created later
    // need it.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    for (int index = 1; index < argc; ++index) {
        const std::filesystem::path file = argv[index];
        const VideoFacts facts = factsOf(file);
        std::printf("%s: %.1f s at %.3f fps\n", file.c_str(), facts.duration, facts.frameRate);
        timeStrip(file, facts);
        timeZoom(file, facts);
        timeKeyRepeat(file, facts);
    }
    return 0;
}
