#pragma once

#include "Corvane/platform/player/SoundQueue.h"
#include "CorvaneKit/video/playback/AudioRenderer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAudioSink;

namespace corvane::platform {

// Plays the sound of playback. The first sample opens the output for its
// rate and channel count: the default sound device through QAudioSink in pull
// mode, in 32-bit float when the device takes it, else 16-bit integers; and
// when there is no device, or it takes neither, or it fails, a silent output
// that consumes the sound in real time, so playback runs the same either way.
// The queue is bounded: not ready while a second of sound waits. Holding
// the sound (the clock stops) suspends the device where it is, so nothing
// more is heard and the sound it buffered is heard first when the clock runs
// again; flushing replaces the device's stream, which drops what it buffered.
// A device that stops playing while the sound runs is replaced; when the
// replacement does not play either, the sound goes on silently. Owners call
// release() before tearing down what shows the player: closing a device
// output may run the event loop. GUI thread only.
class PlayerAudioOutput final : public QObject, public AudioRenderer {
    Q_OBJECT

public:
    // `device`: the device to play on; the default output when not given. A
    // null device plays silently.
    explicit PlayerAudioOutput(std::optional<QAudioDevice> device = std::nullopt,
                               QObject* parent = nullptr);
    ~PlayerAudioOutput() override;

    void enqueue(std::shared_ptr<const SampleBuffer> sample) override;
    void flush() override;
    bool isReadyForMoreMediaData() const override;
    bool hasFailed() const override { return false; }
    std::string failureMessage() const override { return {}; }

    // The clock's rate changes start and hold the sound.
    void setRunning(bool running, double fromSeconds);
    // The media time of the sound heard now; none when silent or no sound
    // of the playback is being heard.
    std::optional<double> heardSeconds() const;
    // What tells the clock's time, so that sound left behind by a device
    // that stopped is skipped when the sound goes on silently.
    void setClockTime(std::function<double()> clockTime) { clockTime_ = std::move(clockTime); }
    // True while the sound goes to a device (not the silent output).
    bool isAudible() const { return sink_ != nullptr; }
    // Stops the sound and closes the device now (this may run the event
    // loop); a later sample opens it again.
    void release();

private:
    class Stream;

    void open(const SampleBuffer& sample);
    bool openDevice(std::int32_t rate, std::int32_t channels);
    bool startSink();
    void retireSink();
    void retire(std::unique_ptr<QAudioSink> sink);
    void deleteRetiredSinks();
    void openSilent(std::int32_t rate, std::int32_t channels);
    void consumeSilently();
    void goSilent();
    void checkPulling();
    std::int64_t heardFrame() const;
    void dropBufferedSound();

    std::optional<QAudioDevice> device_;
    // What the device output was opened with.
    QAudioDevice openedDevice_;
    QAudioFormat format_;
    std::unique_ptr<SoundQueue> queue_;
    std::unique_ptr<Stream> stream_;
    std::unique_ptr<QAudioSink> sink_;
    // Device outputs replaced or failed, deleted on a later turn of the
    // event loop (one cannot go inside its own signal, nor may the event
    // loop run inside a flush) or at the release.
    std::vector<std::unique_ptr<QAudioSink>> retired_;
    // The stream frame the device's count of played sound starts from.
    std::int64_t sinkStartFrame_ = 0;
    // Whether the device plays while the sound runs.
    QTimer pullCheck_;
    qint64 lastPlayed_ = 0;
    int idleChecks_ = 0;
    bool replacedForStall_ = false;
    bool freshSink_ = false;
    QTimer silentTick_;
    QElapsedTimer silentClock_;
    std::int64_t silentFrames_ = 0;
    std::vector<char> scratch_;
    std::function<double()> clockTime_;
    bool running_ = false;
    double runningFrom_ = 0;
};

} // namespace corvane::platform
