// How the application answers while its long jobs run: in one process held
// to a few cores, the real model and window (offscreen) start a 1080p H.264
// re-encode and a batch of 200 photos converted to JPEG, and while both run
// it times
//   - thumbnail requests to the loader the grid draws from, for sizes not
//     yet cached, from the request to the thumbnail's arrival on the GUI
//     thread;
//   - the live preview, from a selection change to the model's preview
//     state becoming ready (the preview waits 0.3 s on purpose before it
//     renders, so the figure after that pause is given too);
//   - playback of a 1080p MP4 in the preview sheet for 15 s: frames shown
//     late or skipped after the first second, and frames missing from the
//     media time covered;
// then how long the export and the batch took. The same thumbnail and
// preview samples are taken before the load starts, for comparison.
//
// Usage: app_latency_under_load [--cores N] [--clip-seconds S] [--fixtures DIR]
//   N: cores the process may run on (0..N-1; default 4); S: length of the
//   exported clip (default 60, enough to outlast the samples on 4 cores).
// Fixtures are made once with the ffmpeg tool and kept in DIR (default
// $TMPDIR/plumox-latency-fixtures); outputs go to a temporary folder that is
// removed at the end. Build and run:
//   cmake --preset release && cmake --build --preset release --target app_latency_under_load
//   build/release/bench/app_latency_under_load
#include "BenchSupport.h"
#include "Corvane/editors/FFmpegVideoPlayerView.h"
#include "Corvane/editors/PlayerControlBar.h"
#include "Corvane/editors/VideoPlayerSurface.h"
#include "Corvane/editors/VideoPreviewView.h"
#include "BenchApp.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/platform/player/PlayerVideoOutput.h"
#include "Corvane/shell/ContentView.h"
#include "Corvane/shell/CorvaneApp.h"
#include "Corvane/shell/ThumbnailLoader.h"
#include "CorvaneKit/platform/foundation/MemoryRelease.h"

#include <QApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace corvane;

namespace {

using Path = std::filesystem::path;

struct Options {
    int cores = 4;
    int clipSeconds = 60;
    Path fixtures = std::filesystem::temp_directory_path() / "plumox-latency-fixtures";
};

Options parse(int argc, char* argv[]) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--cores") {
            options.cores = std::max(1, std::atoi(argv[i + 1]));
        } else if (name == "--clip-seconds") {
            options.clipSeconds = std::max(10, std::atoi(argv[i + 1]));
        } else if (name == "--fixtures") {
            options.fixtures = argv[i + 1];
        }
    }
    return options;
}

// Holds this process, and every thread and program it starts later, to the
// first `cores` processors. Done before anything starts a thread, so every
// pool sizes itself from the same set.
bool limitToCores(int cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core = 0; core < cores; ++core) {
        CPU_SET(core, &set);
    }
    return sched_setaffinity(0, sizeof(set), &set) == 0;
}

std::string loadAverage() {
    std::ifstream load("/proc/loadavg");
    std::string line;
    std::getline(load, line);
    return line;
}

// 200 photos of 12 megapixels with grain, so they code like camera JPEGs.
Path makePhotos(const Path& fixtures) {
    const Path folder = fixtures / "photos";
    if (std::filesystem::exists(folder)) {
        return folder;
    }
    std::printf("making %s ...\n", folder.c_str());
    const Path partial = fixtures / "partial-photos";
    std::filesystem::remove_all(partial);
    std::filesystem::create_directories(partial);
    if (!bench::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=4032x3024:rate=1", "-vf", "noise=alls=25:allf=u",
                            "-frames:v", "200", "-q:v", "4",
                            (partial / "photo-%03d.jpg").string()})) {
        return {};
    }
    std::filesystem::rename(partial, folder);
    return folder;
}

// A 1080p30 H.264 MP4 with grain and AAC sound.
Path makeClip(const Path& fixtures, int seconds) {
    const std::string length = std::to_string(seconds);
    return bench::cachedFFmpegOutput(
        fixtures, "clip1080-" + length + "s.mp4",
        {"-f",       "lavfi",
         "-i",       "testsrc2=size=1920x1080:rate=30:duration=" + length,
         "-f",       "lavfi",
         "-i",       "sine=frequency=440:sample_rate=48000:duration=" + length,
         "-vf",      "noise=alls=8:allf=t",
         "-c:v",     "libx264",
         "-preset",  "veryfast",
         "-b:v",     "8M",
         "-g",       "60",
         "-pix_fmt", "yuv420p",
         "-c:a",     "aac",
         "-shortest"});
}

// Milliseconds of a few samples, and whether each was taken with both long
// jobs still running.
struct Samples {
    std::vector<double> millis;
    int underLoad = 0;
};

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

void report(const char* what, const Samples& samples, double offset = 0) {
    if (samples.millis.empty()) {
        std::printf("%-44s no samples\n", what);
        return;
    }
    std::vector<double> values;
    for (double value : samples.millis) {
        values.push_back(value - offset);
    }
    std::printf("%-44s n %2zu (%2d under load)  min %6.1f  median %6.1f  p95 %6.1f  max %6.1f ms\n",
                what, values.size(), samples.underLoad, percentile(values, 0),
                percentile(values, 0.5), percentile(values, 0.95), percentile(values, 1));
}

double millisSince(bench::Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
}

class LatencyBench {
public:
    LatencyBench(CorvaneApp& application, std::function<bool()> loadRunning)
        : app_(application), model_(application.model()), loadRunning_(std::move(loadRunning)) {}

    // Asks for the thumbnail of images not asked for before, one at a time,
    // at a size no tile uses, and waits for each to land.
    Samples thumbnails(int count) {
        Samples samples;
        ThumbnailLoader& loader = app_.thumbnails();
        const auto& assets = model_.assets();
        while (static_cast<int>(samples.millis.size()) < count && nextThumbnail_ < assets.size()) {
            const ImportedAsset& asset = assets[assets.size() - 1 - nextThumbnail_++];
            if (!asset.thumbnailData) {
                continue;
            }
            const QString key = thumbnailCacheKey(asset.id, std::nullopt);
            bool landed = false;
            const auto connection =
                QObject::connect(&loader, &ThumbnailLoader::thumbnailReady,
                                 [&](const QString& ready) { landed = landed || ready == key; });
            const auto start = bench::Clock::now();
            const auto result = loader.request(key, asset.thumbnailData->bytes(), std::nullopt,
                                               QSize(301, 203), ThumbnailLoader::Scaling::fit);
            if (result.status == ThumbnailLoader::Status::pending &&
                QTest::qWaitFor([&] { return landed; }, 10000)) {
                samples.millis.push_back(millisSince(start));
                samples.underLoad += loadRunning_() ? 1 : 0;
            }
            QObject::disconnect(connection);
            QTest::qWait(150);
        }
        return samples;
    }

    // Selects another image and waits for its live preview to be ready.
    Samples previews(int count) {
        Samples samples;
        const auto& assets = model_.assets();
        for (int i = 0; i < count && nextPreview_ < assets.size(); ++i) {
            const platform::Uuid id = assets[nextPreview_].id;
            nextPreview_ += 7;
            bool ready = false;
            const auto connection = QObject::connect(&model_, &AppModel::previewStateChanged, [&] {
                const PreviewState& state = model_.previewState();
                ready =
                    ready || state.is<PreviewState::Ready>() || state.is<PreviewState::Failed>();
            });
            const auto start = bench::Clock::now();
            model_.toggleSelection(id, false);
            const bool done = QTest::qWaitFor([&] { return ready; }, 20000);
            const double millis = millisSince(start);
            QObject::disconnect(connection);
            if (!done) {
                std::printf("a preview did not come back\n");
                continue;
            }
            if (const auto* failed = model_.previewState().get<PreviewState::Failed>()) {
                std::printf("a preview failed: %s\n", failed->message.c_str());
                continue;
            }
            samples.millis.push_back(millis);
            samples.underLoad += loadRunning_() ? 1 : 0;
            QTest::qWait(200);
        }
        return samples;
    }

private:
    CorvaneApp& app_;
    AppModel& model_;
    std::function<bool()> loadRunning_;
    std::size_t nextThumbnail_ = 0;
    std::size_t nextPreview_ = 3;
};

// How late a 10 ms timer fires on the GUI thread: what it is doing between
// events shows up here.
class EventLoopProbe {
public:
    EventLoopProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = bench::Clock::now();
            if (running_) {
                const double late =
                    std::chrono::duration<double, std::milli>(now - last_).count() - 10;
                samples_.millis.push_back(late);
                if (late > 30) {
                    stalls_.push_back({now, late});
                }
            }
            last_ = now;
            running_ = true;
        });
    }
    void start() { timer_.start(); }
    Samples stop() {
        timer_.stop();
        running_ = false;
        return std::exchange(samples_, {});
    }
    // When the timer fired more than 30 ms late, and by how much.
    struct Stall {
        bench::Clock::time_point at;
        double millis;
    };
    const std::vector<Stall>& stalls() const { return stalls_; }

private:
    std::vector<Stall> stalls_;
    QTimer timer_;
    bench::Clock::time_point last_;
    bool running_ = false;
    Samples samples_;
};

// The export and the batch, started through the model as the window starts
// them, and kept going while the samples are taken: one that ends is started
// again once its outputs are removed (off the GUI thread). The first run of
// each is timed.
class LongJobs {
public:
    LongJobs(AppModel& model, Path output) : model_(model), output_(std::move(output)) {
        QObject::connect(&model_, &AppModel::isExportingVideosChanged, [this] {
            if (!model_.isExportingVideos()) {
                ended("export", firstExportMillis_, ".mp4", [this] { model_.exportVideos(); });
            }
        });
        QObject::connect(&model_, &AppModel::isConvertingChanged, [this] {
            if (!model_.isConverting()) {
                ended("batch", firstBatchMillis_, ".jpg", [this] { model_.startConversion(true); });
            }
        });
    }

    bool start() {
        start_ = bench::Clock::now();
        model_.exportVideos();
        model_.startConversion(true);
        return QTest::qWaitFor([this] { return running(); }, 30000);
    }
    bool running() const { return model_.isExportingVideos() && model_.isConverting(); }

    // Stops starting them again, waits for the first run of each, and
    // cancels what runs after.
    bool finish() {
        restarting_ = false;
        const bool done = QTest::qWaitFor(
            [this] { return firstExportMillis_ > 0 && firstBatchMillis_ > 0; }, 1800000);
        for (const MediaSection section : {MediaSection::images, MediaSection::videos}) {
            model_.setMediaSection(section);
            model_.cancelBatch();
        }
        const bool stopped = QTest::qWaitFor(
            [this] { return !model_.isExportingVideos() && !model_.isConverting(); }, 60000);
        return done && stopped;
    }

    double firstExportMillis() const { return firstExportMillis_; }
    double firstBatchMillis() const { return firstBatchMillis_; }
    int restarts() const { return restarts_; }
    struct End {
        const char* job;
        bench::Clock::time_point at;
    };
    const std::vector<End>& ends() const { return ends_; }
    // What starting a job again cost the GUI thread.
    struct Restart {
        const char* job;
        bench::Clock::time_point at;
        double millis;
    };
    const std::vector<Restart>& restartCosts() const { return restartCosts_; }

private:
    void ended(const char* job, double& firstMillis, std::string extension,
               std::function<void()> again) {
        ends_.push_back({job, bench::Clock::now()});
        if (firstMillis == 0) {
            firstMillis = millisSince(start_);
        }
        if (!restarting_) {
            return;
        }
        ++restarts_;
        cleaners_.emplace_back(
            [this, job, extension = std::move(extension), again = std::move(again)] {
                std::error_code ignored;
                for (const auto& entry : std::filesystem::directory_iterator(output_, ignored)) {
                    if (entry.path().extension() == extension) {
                        std::filesystem::remove(entry.path(), ignored);
                    }
                }
                QMetaObject::invokeMethod(
                    &model_,
                    [this, job, again] {
                        const auto start = bench::Clock::now();
                        again();
                        restartCosts_.push_back({job, start, millisSince(start)});
                    },
                    Qt::QueuedConnection);
            });
    }

    AppModel& model_;
    Path output_;
    bench::Clock::time_point start_;
    double firstExportMillis_ = 0;
    double firstBatchMillis_ = 0;
    int restarts_ = 0;
    std::vector<End> ends_;
    std::vector<Restart> restartCosts_;
    bool restarting_ = true;
    std::vector<std::jthread> cleaners_;
};

struct Playback {
    std::int64_t presented = 0;
    std::int64_t late = 0;
    std::int64_t skipped = 0;
    double meanLatenessMillis = 0;
    double mediaSeconds = 0;
    double secondsUnderLoad = 0; // both jobs running
    bench::Clock::time_point countedFrom;
    std::vector<double> troubleAt; // seconds after countedFrom when a frame was late or skipped
};

// Opens the preview sheet on the selected video, presses play, and counts
// after the first second for `seconds` more.
std::optional<Playback> play(CorvaneApp& application, double seconds,
                             const std::function<bool()>& loadRunning) {
    AppModel& model = application.model();
    model.previewSelectedVideo();
    VideoPreviewView* sheet = nullptr;
    if (!QTest::qWaitFor(
            [&] { return (sheet = application.window().findChild<VideoPreviewView*>()); }, 5000)) {
        std::printf("the preview sheet did not open\n");
        return std::nullopt;
    }
    VideoPlayerController& controller = sheet->controller();
    platform::PlayerVideoOutput* output = controller.videoOutput();
    FFmpegVideoPlayerView* view = sheet->surface()->playerView();
    if (output == nullptr || view == nullptr ||
        !QTest::qWaitFor([&] { return !output->currentPicture().isNull(); }, 10000)) {
        std::printf("the player shows no picture\n");
        return std::nullopt;
    }
    QTest::qWait(300);
    view->controlBar()->playPauseButton()->click();
    QTest::qWait(1000);
    const auto settled = output->statistics();
    const double from = output->currentPictureTime();
    double underLoad = 0;
    std::vector<double> troubleAt;
    std::int64_t trouble = settled.late + settled.skipped;
    const auto start = bench::Clock::now();
    while (millisSince(start) < seconds * 1000) {
        const auto tick = bench::Clock::now();
        QTest::qWait(100);
        underLoad += loadRunning() ? millisSince(tick) / 1000 : 0;
        const auto& now = output->statistics();
        if (now.late + now.skipped > trouble) {
            trouble = now.late + now.skipped;
            troubleAt.push_back(millisSince(start) / 1000);
        }
    }
    const auto done = output->statistics();
    Playback playback;
    playback.presented = done.presented - settled.presented;
    playback.late = done.late - settled.late;
    playback.skipped = done.skipped - settled.skipped;
    playback.meanLatenessMillis = playback.presented > 0
                                      ? (done.totalLateness - settled.totalLateness) /
                                            static_cast<double>(playback.presented) * 1000
                                      : 0;
    playback.mediaSeconds = output->currentPictureTime() - from;
    playback.secondsUnderLoad = underLoad;
    playback.countedFrom = start;
    playback.troubleAt = std::move(troubleAt);
    sheet->doneButton()->click();
    QTest::qWait(300);
    return playback;
}

} // namespace

int main(int argc, char* argv[]) {
    const Options options = parse(argc, argv);
    if (!limitToCores(options.cores)) {
        std::fprintf(stderr, "cannot limit the process to %d cores\n", options.cores);
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::keepLargeBlocksReturnable(); // as the program's main() does
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::filesystem::create_directories(options.fixtures);
    const Path photos = makePhotos(options.fixtures);
    const Path clip = makeClip(options.fixtures, options.clipSeconds);
    if (photos.empty() || clip.empty()) {
        std::fprintf(stderr, "cannot make the fixtures (is ffmpeg installed?)\n");
        return 1;
    }
    const Path work =
        std::filesystem::temp_directory_path() / ("plumox-latency-" + std::to_string(::getpid()));
    const Path output = work / "out";
    const Path state = work / "state";
    std::filesystem::create_directories(output);
    std::filesystem::create_directories(state);

    const auto benchApp = bench::makeBenchApp(state, output);
    CorvaneApp& application = *benchApp;
    AppModel& model = application.model();
    model.setVideoExportMode(VideoExportMode::h264);
    model.setVideoResolution(VideoExportResolution::hd1080);
    model.setVideoOutputContainer(VideoOutputContainer::mp4);
    application.window().resize(1280, 800);
    application.window().show();

    std::printf("cores %d (ideal threads %d, global pool %d), load %s\n", options.cores,
                QThread::idealThreadCount(), QThreadPool::globalInstance()->maxThreadCount(),
                loadAverage().c_str());

    application.openFiles({photos});
    if (!QTest::qWaitFor([&] { return !model.isImporting() && model.assets().size() >= 200; },
                         600000)) {
        std::fprintf(stderr, "the photos did not import\n");
        return 1;
    }
    model.importVideos({clip});
    if (!QTest::qWaitFor(
            [&] { return !model.isImportingVideos() && model.videoAssets().size() == 1; }, 60000)) {
        std::fprintf(stderr, "the clip did not import\n");
        return 1;
    }
    model.toggleVideoSelection(model.videoAssets().front().id, false);
    QTest::qWait(2000); // the grid draws its thumbnails

    LongJobs jobs(model, output);
    LatencyBench bench(application, [&] { return jobs.running(); });
    const Samples idleThumbnails = bench.thumbnails(10);
    const Samples idlePreviews = bench.previews(5);

    if (!jobs.start()) {
        std::fprintf(stderr, "the export and the batch did not both start\n");
        return 1;
    }
    QTest::qWait(2000); // both at full speed
    EventLoopProbe probe;
    probe.start();
    model.setMediaSection(MediaSection::videos);
    const std::optional<Playback> playback = play(application, 15, [&] { return jobs.running(); });
    model.setMediaSection(MediaSection::images);
    const Samples loadedThumbnails = bench.thumbnails(20);
    const Samples loadedPreviews = bench.previews(10);
    Samples eventLoop = probe.stop();
    eventLoop.underLoad = static_cast<int>(eventLoop.millis.size());
    if (!jobs.finish()) {
        std::fprintf(stderr, "the export and the batch did not finish\n");
    }

    std::printf("\nidle (before the long jobs)\n");
    report("thumbnail request to arrival", idleThumbnails);
    report("selection change to preview ready", idlePreviews);
    report("  the same after the 300 ms pause", idlePreviews, 300);
    std::printf("\nwhile a 1080p H.264 export and a 200-photo JPEG batch run\n");
    report("thumbnail request to arrival", loadedThumbnails);
    report("selection change to preview ready", loadedPreviews);
    report("  the same after the 300 ms pause", loadedPreviews, 300);
    if (playback) {
        const double expected = playback->mediaSeconds * 30;
        std::printf(
            "1080p30 playback, 15 s after the first second (both jobs running for %.1f s):\n"
            "  %lld frames shown for %.2f s of media (%.0f due), %lld late, %lld skipped, "
            "mean lateness %.2f ms\n",
            playback->secondsUnderLoad, static_cast<long long>(playback->presented),
            playback->mediaSeconds, expected, static_cast<long long>(playback->late),
            static_cast<long long>(playback->skipped), playback->meanLatenessMillis);
    }
    if (playback && !playback->troubleAt.empty()) {
        std::printf("  frames late or skipped by");
        for (const double at : playback->troubleAt) {
            std::printf(" %.1f s", at);
        }
        const auto since = [&](bench::Clock::time_point at) {
            return std::chrono::duration<double>(at - playback->countedFrom).count();
        };
        std::printf(" of the 15; long jobs ended at");
        for (const LongJobs::End& end : jobs.ends()) {
            std::printf(" %.1f s (%s)", since(end.at), end.job);
        }
        std::printf(";\n  started again (GUI thread busy) at");
        for (const LongJobs::Restart& restart : jobs.restartCosts()) {
            std::printf(" %.1f s (%s, %.0f ms)", since(restart.at), restart.job, restart.millis);
        }
        std::printf(";\n  GUI thread late by more than 30 ms at");
        for (const EventLoopProbe::Stall& stall : probe.stalls()) {
            std::printf(" %.2f s (%.0f ms)", since(stall.at), stall.millis);
        }
        std::printf("\n");
    }
    report("GUI thread: a 10 ms timer fired late by", eventLoop);
    const double clipFrames = options.clipSeconds * 30.0;
    const double exportSeconds = jobs.firstExportMillis() / 1000;
    const double batchSeconds = jobs.firstBatchMillis() / 1000;
    std::printf("\nfirst runs, alongside each other and the samples (%d restarted to keep the "
                "load up):\n",
                jobs.restarts());
    std::printf("export: %d s of 1080p30 in %.1f s (%.1f frames/s)\n", options.clipSeconds,
                exportSeconds, exportSeconds > 0 ? clipFrames / exportSeconds : 0.0);
    std::printf("batch: 200 photos in %.1f s (%.2f photos/s)\n", batchSeconds,
                batchSeconds > 0 ? 200 / batchSeconds : 0.0);
    std::printf("load at the end %s\n", loadAverage().c_str());

    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return 0;
}
