#include "Corvane/platform/player/PlayerAudioOutput.h"

#include "CorvaneKit/qtcore/HandOver.h"

#include <cmath>

namespace corvane::platform {
namespace {

// Sound queued ahead at most: beyond the decode loop's own look-ahead, so
// that the pictures, not the sound, hold the loop back.
constexpr double queueLimitSeconds = 1.5;
constexpr int silentTickMilliseconds = 10;
// A running stream plays on every few tens of milliseconds; one that played
// nothing for this many checks has stopped. (A sound server's sink that
// was idle may first finish a block of silence of a second or more.)
constexpr int playCheckMilliseconds = 250;
constexpr int stalledAfterChecks = 10;
// How often a server whose output stalled is asked whether it plays again.
constexpr int serverCheckMilliseconds = 500;

} // namespace

PlayerAudioOutput::PlayerAudioOutput(SoundDevice device, QObject* parent)
    : QObject(parent), device_(device) {
    silentTick_.setInterval(silentTickMilliseconds);
    silentTick_.setTimerType(Qt::PreciseTimer);
    connect(&silentTick_, &QTimer::timeout, this, &PlayerAudioOutput::consumeSilently);
    playCheck_.setInterval(playCheckMilliseconds);
    connect(&playCheck_, &QTimer::timeout, this, &PlayerAudioOutput::checkPlaying);
    serverCheck_.setInterval(serverCheckMilliseconds);
    connect(&serverCheck_, &QTimer::timeout, this, &PlayerAudioOutput::askServer);
}

PlayerAudioOutput::~PlayerAudioOutput() {
    release();
}

void PlayerAudioOutput::release() {
    silentTick_.stop();
    playCheck_.stop();
    serverCheck_.stop();
    awaitingServer_ = false;
    askingServer_ = false;
    ++streamGeneration_;
    ++connectionGeneration_;
    stream_.reset();
    connection_.reset();
    queue_.reset();
}

template <class Call> void PlayerAudioOutput::postFromConnection(Call call) {
    // This object outlives the connection, whose thread ends first; a call
    // still queued when it goes is dropped with it.
    QMetaObject::invokeMethod(this, handedOver(std::move(call)), Qt::QueuedConnection);
}

void PlayerAudioOutput::enqueue(std::shared_ptr<const SampleBuffer> sample) {
    if (!sample) {
        return;
    }
    if (!queue_) {
        open(*sample);
    }
    if (queue_) {
        queue_->enqueue(sample);
    }
}

void PlayerAudioOutput::flush() {
    if (queue_) {
        dropBufferedSound();
        queue_->flush();
    }
}

bool PlayerAudioOutput::isReadyForMoreMediaData() const {
    return !queue_ || queue_->queuedSeconds() < queueLimitSeconds;
}

void PlayerAudioOutput::setRunning(bool running, double fromSeconds) {
    running_ = running;
    runningFrom_ = fromSeconds;
    if (!queue_) {
        return;
    }
    queue_->setRunning(running, fromSeconds);
    if (running) {
        // A play tries the server at once, whatever an earlier stall said.
        awaitingServer_ = false;
        serverCheck_.stop();
        reachServer();
    }
    if (!stream_) {
        return;
    }
    if (!running) {
        // Held where it is: silent at once, and what the server buffered
        // is heard first when the sound runs again.
        playCheck_.stop();
        stream_->setHeld(true);
        return;
    }
    stream_->setHeld(false);
    lastPlayed_ = stream_->playedBytes().value_or(0);
    idleChecks_ = 0;
    playCheck_.start();
}

std::optional<double> PlayerAudioOutput::heardSeconds() const {
    if (!stream_ || !queue_ || !running_) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> heard = stream_->heardFrames();
    if (!heard) {
        return stalledAt_;
    }
    return queue_->mediaTimeAt(stream_->startFrame() + *heard);
}

std::int64_t PlayerAudioOutput::heardFrame() const {
    // Before the server has told what it played, nothing of it was heard.
    return stream_->startFrame() + stream_->heardFrames().value_or(0) - 1;
}

void PlayerAudioOutput::dropBufferedSound() {
    if (!stream_ || !queue_->handedOutSoundAfter(heardFrame())) {
        return;
    }
    // A new stream is the one way to drop what the server buffered.
    stream_.reset();
    if (!startStream()) {
        goSilent();
    }
}

void PlayerAudioOutput::open(const SampleBuffer& sample) {
    const auto& description = sample.formatDescription;
    if (!description || !description->audioStreamDescription) {
        return;
    }
    const auto rate =
        static_cast<std::int32_t>(std::lround(description->audioStreamDescription->sampleRate));
    const std::int32_t channels = sample.audioData.channels();
    if (rate <= 0 || channels <= 0) {
        return;
    }
    queue_ = std::make_unique<SoundQueue>(rate, channels, SoundQueue::SampleFormat::float32);
    queue_->setRunning(running_, runningFrom_);
    // Silent until the server's output takes over.
    goSilent();
    reachServer();
}

void PlayerAudioOutput::reachServer() {
    if (device_ == SoundDevice::silent) {
        return;
    }
    if (connection_ && connection_->state() != SoundServerConnection::State::failed) {
        if (!stream_ && connection_->isReady()) {
            join();
        }
        // Still connecting: the sound joins when the server answers.
        return;
    }
    // None yet, or the server went away since: a new connection, to the
    // server that runs now, if any.
    stream_.reset();
    connection_.reset();
    askingServer_ = false;
    const std::uint64_t generation = ++connectionGeneration_;
    connection_ = SoundServerConnection::open([this, generation] {
        postFromConnection([this, generation] { connectionChanged(generation); });
    });
}

void PlayerAudioOutput::connectionChanged(std::uint64_t generation) {
    if (generation != connectionGeneration_ || !connection_ || !queue_) {
        return;
    }
    switch (connection_->state()) {
    case SoundServerConnection::State::connecting:
        return;
    case SoundServerConnection::State::ready:
        if (!stream_ && !awaitingServer_) {
            join();
        }
        return;
    case SoundServerConnection::State::failed:
        // The server went away; its stream says so too.
        if (stream_) {
            goSilent();
            skipToClock();
        }
        return;
    }
}

void PlayerAudioOutput::join() {
    // What the silent output or a stalled stream let pass is past: the
    // server's output takes over from where the clock is.
    skipToClock();
    if (!startStream()) {
        goSilent();
        return;
    }
    silentTick_.stop();
}

bool PlayerAudioOutput::startStream() {
    const std::uint64_t generation = ++streamGeneration_;
    auto stream =
        std::make_unique<SoundServerStream>(*connection_, *queue_, !running_, [this, generation] {
            // On the connection's thread; the stream, destroyed before this
            // object, calls no more once it is gone.
            postFromConnection([this, generation] { streamFailed(generation); });
        });
    if (!stream->isValid()) {
        return false;
    }
    stream_ = std::move(stream);
    stalledAt_.reset();
    lastPlayed_ = 0;
    idleChecks_ = 0;
    if (running_) {
        playCheck_.start();
    }
    return true;
}

void PlayerAudioOutput::streamFailed(std::uint64_t generation) {
    if (generation != streamGeneration_ || !stream_) {
        return;
    }
    // The server went away or dropped the stream: the sound goes on
    // silently from where the clock is.
    goSilent();
    skipToClock();
}

void PlayerAudioOutput::checkPlaying() {
    if (!stream_ || !running_) {
        playCheck_.stop();
        return;
    }
    const std::int64_t played = stream_->playedBytes().value_or(0);
    if (played > lastPlayed_) {
        replacedForStall_ = false;
        lastPlayed_ = played;
        idleChecks_ = 0;
        return;
    }
    if (++idleChecks_ < stalledAfterChecks) {
        return;
    }
    idleChecks_ = 0;
    // Sound running and the stream playing nothing: the server holds it
    // (a suspended sink, a device gone, the server itself stalled). A new
    // stream usually plays; when that one stays mute too, the sound goes on
    // silently until the server says its output plays again.
    if (replacedForStall_) {
        goSilent();
        skipToClock();
        awaitServer();
        return;
    }
    replacedForStall_ = true;
    // The clock stands where it is until the new stream plays, and the new
    // stream starts there, not where the old one stopped taking sound: the
    // clock ran on while a stalled server was thought to play.
    const std::optional<double> stalledAt =
        clockTime_ ? std::optional<double>(clockTime_()) : heardSeconds();
    stream_.reset();
    join();
    if (stream_) {
        stalledAt_ = stalledAt;
    }
}

void PlayerAudioOutput::awaitServer() {
    awaitingServer_ = true;
    serverCheck_.start();
    askServer();
}

void PlayerAudioOutput::askServer() {
    if (!awaitingServer_ || !connection_ || askingServer_) {
        return;
    }
    if (!connection_->isReady()) {
        // Gone: the next play connects anew.
        awaitingServer_ = false;
        serverCheck_.stop();
        return;
    }
    const std::uint64_t generation = connectionGeneration_;
    askingServer_ = connection_->askWhetherOutputPlays([this, generation](bool plays) {
        postFromConnection([this, generation, plays] { serverAnswered(generation, plays); });
    });
}

void PlayerAudioOutput::serverAnswered(std::uint64_t generation, bool plays) {
    if (generation != connectionGeneration_) {
        return;
    }
    askingServer_ = false;
    if (!plays || !awaitingServer_ || !running_ || stream_) {
        return;
    }
    awaitingServer_ = false;
    serverCheck_.stop();
    join();
}

void PlayerAudioOutput::skipToClock() {
    // The clock ran on while the stream stood: what it held back is past,
    // and the pictures wait for the queue to make room.
    if (clockTime_ && running_) {
        runningFrom_ = clockTime_();
        queue_->setRunning(true, runningFrom_);
    }
}

void PlayerAudioOutput::goSilent() {
    playCheck_.stop();
    ++streamGeneration_;
    stream_.reset();
    silentClock_.start();
    silentFrames_ = queue_->framesPulled();
    silentTick_.start();
}

void PlayerAudioOutput::consumeSilently() {
    if (!queue_) {
        return;
    }
    const double elapsed = static_cast<double>(silentClock_.nsecsElapsed()) / 1e9;
    const auto due = static_cast<std::int64_t>(elapsed * queue_->sampleRate());
    const std::int64_t frames = due - (queue_->framesPulled() - silentFrames_);
    if (frames <= 0) {
        return;
    }
    scratch_.resize(static_cast<std::size_t>(frames * queue_->bytesPerFrame()));
    queue_->pull(scratch_.data(), static_cast<std::int64_t>(scratch_.size()));
}

} // namespace corvane::platform
