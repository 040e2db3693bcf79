#pragma once

#include "Corvane/platform/player/SoundQueue.h"
#include "Corvane/platform/player/SoundServerConnection.h"
#include "Corvane/platform/player/SoundServerStream.h"
#include "CorvaneKit/video/playback/AudioRenderer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::platform {

// Where a player's sound goes: the sound server's default output, or
// nowhere (it plays silently against its clock, as when no server answers).
enum class SoundDevice { defaultOutput, silent };

// Plays the sound of playback. The first sample opens the output for its
// rate and channel count: a stream on the sound server, fed from the
// connection's own thread so that a busy GUI thread is not heard; until the
// server answers, and when there is none or it refuses, a silent output that
// consumes the sound in real time, so playback runs the same either way.
// Connecting never holds the GUI thread: the sound joins the server's output
// when the connection is ready. The queue is bounded: not ready while a
// second and a half of sound waits. Holding the sound (the clock stops)
// holds the stream where it is, so nothing more is heard and the sound it
// buffered is heard first when the clock runs again; flushing replaces the
// stream, which drops what it buffered. A stream that stops playing while
// the sound runs is replaced; when the replacement does not play either,
// the sound goes on silently and the server is asked every half second
// whether its output plays again, to join it again from where the clock
// is. A lost server is noticed at once and the sound goes on silently; the
// next play connects anew. Owners call release() before tearing down what
// shows the player. GUI thread only.
class PlayerAudioOutput final : public QObject, public AudioRenderer {
    Q_OBJECT

public:
    explicit PlayerAudioOutput(SoundDevice device = SoundDevice::defaultOutput,
                               QObject* parent = nullptr);
    ~PlayerAudioOutput() override;

    void enqueue(std::shared_ptr<const SampleBuffer> sample) override;
    void flush() override;
    bool isReadyForMoreMediaData() const override;
    bool hasFailed() const override { return false; }
    std::string failureMessage() const override { return {}; }

    // The clock's rate changes start and hold the sound. Starting it while
    // the sound goes on silently tries the server again.
    void setRunning(bool running, double fromSeconds);
    // The media time of the sound heard now; none when silent or no sound
    // of the playback is being heard.
    std::optional<double> heardSeconds() const;
    // What tells the clock's time, so that sound left behind by a stream
    // that stopped is skipped when the sound goes on silently.
    void setClockTime(std::function<double()> clockTime) { clockTime_ = std::move(clockTime); }
    // True while the sound goes to the server (not the silent output).
    bool isAudible() const { return stream_ != nullptr; }
    // Stops the sound and closes the stream and the connection now; a later
    // sample opens them again.
    void release();

private:
    void open(const SampleBuffer& sample);
    void reachServer();
    void connectionChanged(std::uint64_t generation);
    void join();
    bool startStream();
    void goSilent();
    void skipToClock();
    void streamFailed(std::uint64_t generation);
    void consumeSilently();
    void checkPlaying();
    void awaitServer();
    void askServer();
    void serverAnswered(std::uint64_t generation, bool plays);
    std::int64_t heardFrame() const;
    void dropBufferedSound();
    // Runs `call` on the GUI thread, from the connection's thread.
    template <class Call> void postFromConnection(Call call);

    SoundDevice device_;
    std::unique_ptr<SoundQueue> queue_;
    std::unique_ptr<SoundServerConnection> connection_;
    // Tells what the current connection says from what an earlier one said.
    std::uint64_t connectionGeneration_ = 0;
    // Destroyed before the connection and the queue it uses.
    std::unique_ptr<SoundServerStream> stream_;
    // Tells a failure of the current stream from one of a stream replaced.
    std::uint64_t streamGeneration_ = 0;
    // Whether the stream plays while the sound runs.
    QTimer playCheck_;
    std::int64_t lastPlayed_ = 0;
    int idleChecks_ = 0;
    bool replacedForStall_ = false;
    // The media time heard when a stalled stream was replaced, until the
    // new one plays.
    std::optional<double> stalledAt_;
    // Silent after a stall: whether the server's output plays again.
    QTimer serverCheck_;
    bool awaitingServer_ = false;
    bool askingServer_ = false;
    QTimer silentTick_;
    QElapsedTimer silentClock_;
    std::int64_t silentFrames_ = 0;
    std::vector<char> scratch_;
    std::function<double()> clockTime_;
    bool running_ = false;
    double runningFrom_ = 0;
};

} // namespace corvane::platform
