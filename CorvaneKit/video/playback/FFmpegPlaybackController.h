#pragma once

#include "CorvaneKit/video/VideoSampleReading.h"
#include "CorvaneKit/video/VideoTrimRange.h"
#include "CorvaneKit/video/playback/AudioRenderer.h"
#include "CorvaneKit/video/playback/PreviewFrameCache.h"
#include "CorvaneKit/video/playback/RenderClock.h"
#include "CorvaneKit/video/playback/VideoRenderer.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>
#include <string>

namespace corvane {

// Opens a reader that decodes the audio and the video of a file. Blocking: the
// controller runs it on a worker. A stop requested on the token interrupts the
// open, which then throws platform::CancellationError; other failures throw
// the reader's error (FFmpegMediaError above all).
using PlaybackReaderOpener = std::function<std::shared_ptr<VideoSampleReading>(
    const std::filesystem::path& url, std::stop_token token)>;

// Opens FFmpegMediaReader with audio and video decoding: what the player uses.
PlaybackReaderOpener ffmpegPlaybackReaderOpener();

// Opens the file's video and sound through the media engine: what the system
// player plays (every file that is not Matroska).
PlaybackReaderOpener mediaEnginePlaybackReaderOpener();

// Plays a part of a video file that only FFmpeg reads: decodes it through a
// reader and feeds a video renderer and an audio renderer that follow one
// render clock. Every seek shows a picture quickly (from the preview frame
// cache or from the first decoded frame at the target); play, pause, seek and
// stop behave as in any player, inside the trim range.
//
// GUI thread only: the operations, the clock tick and the decode task all run
// on the Qt event loop; the decode task suspends while the reader works on a
// worker and re-reads the request fields after every suspension. No operation
// throws; playback failures appear in errorMessage(). Call stop() when the
// picture is no longer shown: a paused controller otherwise keeps polling.
class FFmpegPlaybackController : public QObject {
    Q_OBJECT

public:
    struct Outputs {
        std::shared_ptr<VideoRenderer> video;
        std::shared_ptr<AudioRenderer> audio;
        std::shared_ptr<RenderClock> clock;
    };

    // Starts nothing; activate() or load() begins decoding. The outputs must
    // be non-null; the opener runs on workers.
    FFmpegPlaybackController(std::filesystem::path url, double duration, VideoTrimRange range,
                             Outputs outputs, PlaybackReaderOpener openReader,
                             QObject* parent = nullptr);
    ~FFmpegPlaybackController() override;

    // Decodes at the current position unless a decode task runs, and starts
    // the clock tick unless it runs.
    void activate();
    // Seeks: pauses, clamps the position into the range, shows a cached
    // frame at once when there is one, and has the decode task catch up.
    void load(VideoTrimRange range, double position);
    // Seeks for a handle the user drags, inside the current range: as load,
    // but the decode task shows the key frame before the position as soon
    // as it is decoded, then pictures nearer it as they come, and leaves
    // for a newer position once one shows. A load afterwards shows the
    // exact frame.
    void scrub(double position);
    void togglePlayPause();
    // Makes `range` the range that plays without seeking when the position
    // lies inside it (playback then stops at its end); otherwise loads there.
    // The range must lie within the one the decode task was last given,
    // which it stops decoding at.
    void restrictRange(VideoTrimRange range);
    // Stops the clock where it is and moves the position there.
    void pause();
    // Tears down: ends both tasks, drops the reader and the cache, clears
    // the picture. activate() or load() starts again with a new reader.
    void stop();

    const std::filesystem::path& url() const { return url_; }
    double duration() const { return duration_; }
    VideoTrimRange range() const { return range_; }
    double position() const { return position_; }
    bool isPlaying() const { return isPlaying_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    double rotationDegrees() const { return rotationDegrees_; }
    // Width over height of the picture as shown before rotation (anamorphic
    // pixels taken into account); 0 until a file is open.
    double displayAspectRatio() const { return displayAspectRatio_; }
    std::int64_t readerOpenCount() const { return readerOpenCount_; }
    std::int64_t cacheHitCount() const { return cacheHitCount_; }
    std::optional<double> displayedPreviewSeconds() const { return displayedPreviewSeconds_; }

Q_SIGNALS:
    void rangeChanged();
    void positionChanged();
    void isPlayingChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void rotationDegreesChanged();
    void displayAspectRatioChanged();
    void readerOpenCountChanged();
    void cacheHitCountChanged();
    void displayedPreviewSecondsChanged();

private:
    // One decode task: its stop source is its cancellation.
    struct DecodeTask {
        std::stop_source stop;
    };
    struct PassState;
    enum class WaitEnd { ready, adopted, leave };

    void showPreviewFrame(const std::shared_ptr<const platform::SampleBuffer>& sample);
    void startDecoding();
    void runClock();

    // The decode task (DecodeLoop.cpp).
    QCoro::Task<> runDecoding(std::uint64_t session, std::shared_ptr<DecodeTask> task);
    QCoro::Task<> serveRequests(std::uint64_t session, std::stop_token token);
    QCoro::Task<std::uint64_t> decodePass(std::shared_ptr<VideoSampleReading> reader,
                                          std::uint64_t generation, std::int64_t request,
                                          bool canSeekEarlier, bool scrubbing, double target,
                                          double rangeEnd, std::stop_token token);
    QCoro::Task<WaitEnd> waitForLookAhead(PassState& pass, double time, std::stop_token token);
    QCoro::Task<WaitEnd> waitForVideoRenderer(PassState& pass, double time, std::stop_token token);
    QCoro::Task<WaitEnd> waitForAudioRenderer(PassState& pass, std::stop_token token);
    bool adoptNewerRequest(PassState& pass, double sampleTime);
    void showScrubFrame(PassState& pass, const std::shared_ptr<const platform::SampleBuffer>& sample);
    void reportFailure(std::exception_ptr error);

    void setRange(VideoTrimRange range);
    void setPosition(double position);
    void setIsPlaying(bool playing);
    void setIsLoading(bool loading);
    void setErrorMessage(std::optional<std::string> message);
    void setRotationDegrees(double degrees);
    void setDisplayAspectRatio(double ratio);
    void setReaderOpenCount(std::int64_t count);
    void setCacheHitCount(std::int64_t count);
    void setDisplayedPreviewSeconds(std::optional<double> seconds);

    const std::shared_ptr<VideoRenderer> video_;
    const std::shared_ptr<AudioRenderer> audio_;
    const std::shared_ptr<RenderClock> clock_;
    const std::filesystem::path url_;
    const double duration_;
    const PlaybackReaderOpener openReader_;

    VideoTrimRange range_;
    double position_;
    bool isPlaying_ = false;
    bool isLoading_ = false;
    std::optional<std::string> errorMessage_;
    double rotationDegrees_ = 0;
    double displayAspectRatio_ = 0;
    std::shared_ptr<DecodeTask> decoding_;
    QTimer clockTick_;
    // Identity of the latest load (and of stop); each new one is a new value.
    std::uint64_t generation_ = 1;
    std::int64_t request_ = 0;
    std::int64_t shownRequest_ = 0;
    // The latest load came from scrub().
    bool scrubRequest_ = false;
    bool needsResync_ = false;
    std::uint64_t session_ = 1;
    std::shared_ptr<VideoSampleReading> reader_;
    PreviewFrameCache frameCache_;
    std::int64_t readerOpenCount_ = 0;
    std::int64_t cacheHitCount_ = 0;
    std::optional<double> displayedPreviewSeconds_;
    std::uint64_t nextIdentity_ = 1;
};

} // namespace corvane
