#include "Corvane/platform/player/PlayerAudioOutput.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <cmath>
#include <vector>

namespace corvane::platform {
namespace {

// Sound queued ahead at most (the decode loop waits beyond it).
constexpr double queueLimitSeconds = 1.0;
// What the device buffers: enough to ride out a busy moment of the GUI
// thread, which feeds it; the clock follows what is heard, so the pictures
// wait for the sound however long the way to the speaker is.
constexpr double deviceBufferSeconds = 0.2;
constexpr int silentTickMilliseconds = 10;
// A running device plays on every few tens of milliseconds; one that played
// nothing for this many checks has stopped. (A sound server's sink that
// was idle may first finish a block of silence of a second or more.)
constexpr int pullCheckMilliseconds = 250;
constexpr int stalledAfterChecks = 10;

} // namespace

// What QAudioSink pulls from: the queue, never short of data.
class PlayerAudioOutput::Stream final : public QIODevice {
public:
    explicit Stream(SoundQueue& queue) : queue_(queue) {
        // Unbuffered: whatever leaves the queue goes to the device, so the
        // count of frames pulled is the count the device was handed.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return QIODevice::bytesAvailable() + queue_.bytesPerFrame() * 4096;
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 whole = maxSize - maxSize % queue_.bytesPerFrame();
        return queue_.pull(data, whole);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    SoundQueue& queue_;
};

PlayerAudioOutput::PlayerAudioOutput(std::optional<QAudioDevice> device, QObject* parent)
    : QObject(parent), device_(std::move(device)) {
    silentTick_.setInterval(silentTickMilliseconds);
    silentTick_.setTimerType(Qt::PreciseTimer);
    connect(&silentTick_, &QTimer::timeout, this, &PlayerAudioOutput::consumeSilently);
    pullCheck_.setInterval(pullCheckMilliseconds);
    connect(&pullCheck_, &QTimer::timeout, this, &PlayerAudioOutput::checkPulling);
}

PlayerAudioOutput::~PlayerAudioOutput() { release(); }

void PlayerAudioOutput::release() {
    silentTick_.stop();
    pullCheck_.stop();
    if (sink_) {
        sink_->disconnect(this);
        sink_->stop();
        // Its destructor may run the event loop; nothing of ours is being
        // torn down yet.
        sink_.reset();
    }
    deleteRetiredSinks();
    stream_.reset();
    queue_.reset();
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
    if (!sink_) {
        return;
    }
    if (!running) {
        // Held where it is: silent at once, and what the device buffered
        // is heard first when the sound runs again.
        pullCheck_.stop();
        sink_->suspend();
        return;
    }
    sink_->resume();
    lastPlayed_ = sink_->processedUSecs();
    idleChecks_ = 0;
    pullCheck_.start();
}

std::optional<double> PlayerAudioOutput::heardSeconds() const {
    if (!sink_ || !queue_ || !running_) {
        return std::nullopt;
    }
    return queue_->mediaTimeAt(heardFrame());
}

std::int64_t PlayerAudioOutput::heardFrame() const {
    return sinkStartFrame_ +
           static_cast<std::int64_t>(std::floor(static_cast<double>(sink_->processedUSecs()) *
                                                queue_->sampleRate() / 1e6));
}

void PlayerAudioOutput::dropBufferedSound() {
    if (!sink_ || !queue_->handedOutSoundAfter(heardFrame())) {
        return;
    }
    // A new stream to the device is the one way to drop what it buffered.
    retireSink();
    if (!startSink()) {
        goSilent();
    }
}

void PlayerAudioOutput::open(const SampleBuffer& sample) {
    const auto& description = sample.formatDescription;
    if (!description || !description->audioStreamDescription) {
        return;
    }
    const auto rate = static_cast<std::int32_t>(
        std::lround(description->audioStreamDescription->sampleRate));
    const std::int32_t channels = sample.audioData.channels();
    if (rate <= 0 || channels <= 0) {
        return;
    }
    if (!openDevice(rate, channels)) {
        openSilent(rate, channels);
    }
    queue_->setRunning(running_, runningFrom_);
}

bool PlayerAudioOutput::openDevice(std::int32_t rate, std::int32_t channels) {
    const QAudioDevice device = device_ ? *device_ : QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Float);
    SoundQueue::SampleFormat sampleFormat = SoundQueue::SampleFormat::float32;
    if (!device.isFormatSupported(format)) {
        format.setSampleFormat(QAudioFormat::Int16);
        sampleFormat = SoundQueue::SampleFormat::int16;
        if (!device.isFormatSupported(format)) {
            return false;
        }
    }
    openedDevice_ = device;
    format_ = format;
    queue_ = std::make_unique<SoundQueue>(rate, channels, sampleFormat);
    stream_ = std::make_unique<Stream>(*queue_);
    if (!startSink()) {
        stream_.reset();
        queue_.reset();
        return false;
    }
    return true;
}

bool PlayerAudioOutput::startSink() {
    auto sink = std::make_unique<QAudioSink>(openedDevice_, format_);
    sink->setBufferSize(static_cast<qsizetype>(deviceBufferSeconds * format_.sampleRate()) *
                        queue_->bytesPerFrame());
    sinkStartFrame_ = queue_->framesPulled();
    sink->start(stream_.get());
    if (sink->error() != QAudio::NoError) {
        retire(std::move(sink));
        return false;
    }
    QAudioSink* const started = sink.get();
    connect(started, &QAudioSink::stateChanged, this, [this, started](QAudio::State state) {
        if (state == QAudio::StoppedState && sink_.get() == started &&
            started->error() != QAudio::NoError) {
            // The device went away or refused: go on silently.
            goSilent();
        }
    });
    sink_ = std::move(sink);
    if (!running_) {
        // Held until the sound runs, so that the sound starts at once then
        // instead of after a buffer of silence.
        sink_->suspend();
    }
    return true;
}

void PlayerAudioOutput::retireSink() {
    sink_->disconnect(this);
    sink_->stop();
    retire(std::move(sink_));
}

void PlayerAudioOutput::retire(std::unique_ptr<QAudioSink> sink) {
    retired_.push_back(std::move(sink));
    QMetaObject::invokeMethod(this, &PlayerAudioOutput::deleteRetiredSinks, Qt::QueuedConnection);
}

void PlayerAudioOutput::deleteRetiredSinks() {
    // Deleting one may run the event loop, which may retire another.
    while (!retired_.empty()) {
        std::unique_ptr<QAudioSink> sink = std::move(retired_.back());
        retired_.pop_back();
        sink.reset();
    }
}

void PlayerAudioOutput::checkPulling() {
    if (!sink_ || !running_) {
        pullCheck_.stop();
        return;
    }
    // Played, not pulled: a stream that stopped playing still takes what
    // fills its buffer, a new one on a stopped device too.
    const qint64 played = sink_->processedUSecs();
    if (played != lastPlayed_) {
        // A new stream counts what fills its buffer as played until it
        // plays: its first reading is where it starts from.
        if (!freshSink_) {
            replacedForStall_ = false;
        }
        freshSink_ = false;
        lastPlayed_ = played;
        idleChecks_ = 0;
        return;
    }
    if (++idleChecks_ < stalledAfterChecks) {
        return;
    }
    idleChecks_ = 0;
    // Sound running and the device playing nothing: it reports itself
    // active but has stopped. A new stream usually plays; when that one
    // stops too, the sound goes on silently, as without a device.
    if (replacedForStall_) {
        goSilent();
        // The clock ran on while the device stood: what it held back is
        // past, and the pictures wait for the queue to make room.
        if (clockTime_) {
            runningFrom_ = clockTime_();
            queue_->setRunning(true, runningFrom_);
        }
        return;
    }
    replacedForStall_ = true;
    freshSink_ = true;
    retireSink();
    if (!startSink()) {
        goSilent();
    }
}

void PlayerAudioOutput::goSilent() {
    pullCheck_.stop();
    if (sink_) {
        retireSink();
    }
    silentClock_.start();
    silentFrames_ = queue_->framesPulled();
    silentTick_.start();
}

void PlayerAudioOutput::openSilent(std::int32_t rate, std::int32_t channels) {
    queue_ = std::make_unique<SoundQueue>(rate, channels, SoundQueue::SampleFormat::float32);
    silentClock_.start();
    silentFrames_ = 0;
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
