#pragma once

#include "Corvane/platform/player/SystemPlayer.h"
#include "CorvaneKit/video/playback/FFmpegPlaybackController.h"

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <map>
#include <memory>

namespace corvane::platform {

// The system player over the project's playback engine: the file is read
// through `openReader` (the media engine's readers in the application),
// pictures and sound go to the given outputs. A seek completes once its
// frame is on screen or playback failed; the failure shows in the engine's
// errorMessage like any playback failure.
class MediaEngineSystemPlayer final : public QObject, public SystemPlayer {
    Q_OBJECT

public:
    MediaEngineSystemPlayer(std::filesystem::path url, double duration, VideoTrimRange endTimes,
                            FFmpegPlaybackController::Outputs outputs,
                            PlaybackReaderOpener openReader, QObject* parent = nullptr);
    ~MediaEngineSystemPlayer() override;

    bool hasCurrentItem() const override { return true; }
    void play() override;
    void pause() override;
    double rate() const override;
    double currentSeconds() const override;
    void seek(double seconds, SeekCompletion completion) override;
    void cancelPendingSeeks() override;
    void setPlaybackEndTimes(double reverse, double forward) override;
    int addPeriodicTimeObserver(double interval, TimeObserver observer) override;
    void removeTimeObserver(int token) override;
    void tearDown() override;
    FFmpegPlaybackController* engine() override { return &engine_; }

private:
    void finishSeek(bool finished);

    FFmpegPlaybackController engine_;
    VideoTrimRange endTimes_;
    SeekCompletion pendingSeek_;
    struct Observer {
        std::unique_ptr<QTimer> timer;
        TimeObserver callback;
    };
    std::map<int, Observer> observers_;
    int nextToken_ = 1;
};

} // namespace corvane::platform
