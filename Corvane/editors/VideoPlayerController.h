#pragma once

#include "Corvane/platform/player/PlayerOutputs.h"
#include "Corvane/platform/player/SystemPlayer.h"
#include "CorvaneKit/video/playback/FFmpegPlaybackController.h"

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// The one object through which a view plays a video and moves its playhead.
// A Matroska file (extension "mkv" in any case) plays through the FFmpeg
// playback controller, every other file through the system player. select()
// pauses, bounds playback to a range and seeks exactly; while a system seek
// runs, later requests only replace the pending target, so a burst of them
// costs one further seek, to the newest target, whose range is applied after
// it. stop() is the teardown: it also stops and releases the sound output,
// which may run the event loop, so owners call it before tearing their views
// down. A select() after it starts again.
// GUI thread only. The view that shows it owns it.
class VideoPlayerController : public QObject {
    Q_OBJECT

public:
    // What the controller plays through; tests give their own.
    struct Backends {
        std::function<std::unique_ptr<FFmpegPlaybackController>(
            const std::filesystem::path& url, double duration, VideoTrimRange range)>
            ffmpeg;
        std::function<std::unique_ptr<platform::SystemPlayer>(
            const std::filesystem::path& url, double duration, VideoTrimRange range)>
            system;
        // The picture both back ends draw into (none with fakes).
        std::shared_ptr<platform::PlayerVideoOutput> video;
        // The sound both back ends play through (none with fakes); stop()
        // releases it.
        std::shared_ptr<platform::PlayerAudioOutput> audio;

        // Real playback: the Qt renderers, and the sound to `device`.
        static Backends real(platform::SoundDevice device = platform::SoundDevice::defaultOutput);
        // Real playback through renderers and a clock the caller made.
        static Backends real(const platform::PlayerOutputs& outputs);
    };

    // True when the file plays through the FFmpeg back end.
    static bool isMatroska(const std::filesystem::path& url);

    VideoPlayerController(std::filesystem::path url, double duration, double start, double end,
                          Backends backends = Backends::real(), QObject* parent = nullptr);
    ~VideoPlayerController() override;

    double durationSeconds() const { return durationSeconds_; }
    // Present exactly when the file is Matroska.
    FFmpegPlaybackController* ffmpegPlayer() const { return ffmpegPlayer_.get(); }
    // Present exactly when the file is not Matroska.
    platform::SystemPlayer* systemPlayer() const { return systemPlayer_.get(); }
    // The engine whose state the player view shows: the FFmpeg back end, or
    // the one behind the system player.
    FFmpegPlaybackController* viewedEngine() const;
    platform::PlayerVideoOutput* videoOutput() const { return video_.get(); }

    // The system player's time (observed; 0 and still with the FFmpeg back end).
    double avPlayerSeconds() const { return avPlayerSeconds_; }
    // The playhead of whichever back end plays.
    double currentSeconds() const;
    bool isSeeking() const { return seeking_ != nullptr; }

    void select(double start, double end, double seekTime);
    void stop();

Q_SIGNALS:
    void avPlayerSecondsChanged();

private:
    struct SeekTask {
        bool cancelled = false;
    };

    void setAvPlayerSeconds(double seconds);
    void observeTime();
    void performPendingSeeks(std::shared_ptr<SeekTask> task);
    void endSeekTask(const std::shared_ptr<SeekTask>& task);

    const double durationSeconds_;
    std::shared_ptr<platform::PlayerVideoOutput> video_;
    std::shared_ptr<platform::PlayerAudioOutput> audio_;
    std::unique_ptr<FFmpegPlaybackController> ffmpegPlayer_;
    std::unique_ptr<platform::SystemPlayer> systemPlayer_;
    double avPlayerSeconds_ = 0;
    std::optional<double> pendingSeek_;
    std::optional<VideoTrimRange> pendingEnds_;
    std::shared_ptr<SeekTask> seeking_;
    std::optional<int> timeObserver_;
};

} // namespace corvane
