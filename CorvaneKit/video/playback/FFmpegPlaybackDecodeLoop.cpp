// The decode task of FFmpegPlaybackController: opens the reader once, then
// serves load requests one pass at a time. A pass seeks a little before the
// target, shows the frame at the target as a still, then keeps both renderers
// fed ahead of the clock (a second while playing, 0.4 s while paused) until
// both streams reach the range end.
// Everything here runs on the GUI thread; after every suspension the task
// re-reads the controller's request fields and checks that it still exists.
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"
#include "CorvaneKit/qtcore/ReleaseOnWorker.h"
#include "CorvaneKit/qtcore/WorkerCall.h"
#include "CorvaneKit/video/playback/FFmpegPlaybackController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>
#include <stdexcept>

namespace corvane {
namespace {

using platform::CancellationError;
using platform::SampleBuffer;

constexpr double initialPreroll = 0.1;
constexpr double minimumWidenedPreroll = 1.0;
constexpr double prerollGrowth = 4.0;
// Ahead of the clock the renderers are fed. Playing, the sound queued ahead
// carries playback through a window held up for a few hundred milliseconds;
// paused, a little is enough for play to start at once.
constexpr double playingLookAheadSeconds = 1.0;
constexpr double pausedLookAheadSeconds = 0.4;
// A paused seek this close ahead of the decode point is decoded forward.
constexpr double adoptionDistance = 2.0;
// A scrub this close ahead is decoded forward; further on, the key frame
// before it shows sooner than decoding could get there.
constexpr double scrubAdoptionDistance = 0.5;
constexpr double adoptionSlack = 1e-6;
constexpr std::chrono::milliseconds pollInterval{10};
// While the user drags, a picture on the way to the handle shows at most
// this often: the rest are decoded only to get there.
constexpr std::chrono::milliseconds scrubFrameInterval{40};
constexpr std::int32_t clockTimescale = 1'000'000;

// The seek landed after the target: seek again from further back.
struct NeedsEarlierFrames {};

class PlaybackFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool isVideo(const SampleBuffer& sample) {
    return sample.formatDescription &&
           sample.formatDescription->mediaType == platform::MediaType::video;
}

platform::PlatformError corruptFile() {
    return platform::PlatformError(platform::PlatformError::Code::fileReadCorruptFile);
}

void throwRendererFailure(const std::string& message) {
    if (message.empty()) {
        throw corruptFile();
    }
    throw PlaybackFailure(message);
}

// The descriptor's size has the rotation applied: turned back for a quarter
// turn either way.
double displayAspectOf(const VideoSampleReading& reader) {
    const PixelSize size = reader.descriptor().pixelSize();
    if (size.width <= 0 || size.height <= 0) {
        return 0;
    }
    const double turn = std::sin(reader.rotationDegrees() * std::numbers::pi / 180.0);
    const double aspect = static_cast<double>(size.width) / static_cast<double>(size.height);
    return std::abs(turn) > 0.5 ? 1.0 / aspect : aspect;
}

} // namespace

struct FFmpegPlaybackController::PassState {
    std::uint64_t servedGeneration = 0;
    std::int64_t servedRequest = 0;
    double target = 0;
    double rangeEnd = 0;
    bool previewPending = true;
    bool audioFinished = false;
    bool videoFinished = false;
    std::shared_ptr<const SampleBuffer> previewCandidate;
    bool canSeekEarlier = false;
    double frameDuration = 0;
    bool hasAudio = false;
    // Serving a scrub: pictures before the target show on the way.
    bool scrubbing = false;
    bool scrubFrameShown = false;
    std::chrono::steady_clock::time_point lastScrubFrame;

    // The pass still owes its own picture: a scrub that showed one on the
    // way owes nothing once a newer request waits.
    bool owesPreview() const { return previewPending && !(scrubbing && scrubFrameShown); }

    // The window runs from the target (inclusive) to the range end.
    bool overlapsWindow(double time, double duration) const {
        if (!(time < rangeEnd)) {
            return false;
        }
        return duration >= 0 ? target < time + duration : target < time;
    }
};

QCoro::Task<> FFmpegPlaybackController::runDecoding(std::uint64_t session,
                                                    std::shared_ptr<DecodeTask> task) {
    QPointer<FFmpegPlaybackController> self(this);
    const std::stop_token token = task->stop.get_token();
    std::exception_ptr failure;
    try {
        co_await serveRequests(session, token);
    } catch (const CancellationError&) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure && session_ == session && !token.stop_requested()) {
        reportFailure(failure);
    }
    if (session_ == session) {
        decoding_.reset();
    }
}

void FFmpegPlaybackController::reportFailure(std::exception_ptr error) {
    std::string message = corruptFile().what();
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& exception) {
        message = exception.what();
    } catch (...) {
    }
    setIsLoading(false);
    setErrorMessage(std::move(message));
    pause();
    releaseOnWorker(std::move(reader_));
}

QCoro::Task<> FFmpegPlaybackController::serveRequests(std::uint64_t session,
                                                      std::stop_token token) {
    QPointer<FFmpegPlaybackController> self(this);
    const auto requireCurrent = [&] {
        if (!self || token.stop_requested()) {
            throw CancellationError();
        }
    };

    requireCurrent();
    if (!reader_) {
        // Futures are named: GCC 12 mishandles temporaries inside co_await.
        auto opening =
            runOnWorker([open = openReader_, url = url_, token] { return open(url, token); });
        co_await opening;
        // Taken out of the future, which would otherwise keep it until Qt
        // drops the future here, and held so that a reader nobody takes is
        // closed on a worker.
        const ReleasedOnWorker<VideoSampleReading> fresh(takeValue(opening.takeResult()));
        requireCurrent();
        if (session_ != session) {
            fresh.get()->cancel();
            co_return;
        }
        reader_ = fresh.get();
        setReaderOpenCount(readerOpenCount_ + 1);
        setRotationDegrees(reader_->rotationDegrees());
        setDisplayAspectRatio(displayAspectOf(*reader_));
    }
    // When this task outlives the controller's own reference, the last
    // reference goes here: closing the file must not happen on this thread.
    const ReleasedOnWorker<VideoSampleReading> held(reader_);
    const std::shared_ptr<VideoSampleReading>& reader = held.get();

    while (!token.stop_requested() && session_ == session) {
        const std::uint64_t generation = generation_;
        const std::int64_t request = request_;
        const bool scrubbing = scrubRequest_;
        const double target = position_;
        const double rangeEnd = range_.endSeconds;
        // A scrub starts at the key frame before the target, to show it at once.
        double preroll = scrubbing ? 0.0 : initialPreroll;
        bool served = false;
        for (;;) {
            const double seekTime = std::max(target - preroll, 0.0);
            bool needsEarlier = false;
            std::exception_ptr error;
            try {
                platform::checkCancellation(token);
                auto seeking = runOnWorker([reader, seekTime, scrubbing, token] {
                    if (scrubbing) {
                        reader->seekToKeyFrame(seekTime, token);
                    } else {
                        reader->seek(seekTime, token);
                    }
                });
                auto sought = co_await seeking;
                requireCurrent();
                takeValue(std::move(sought));
                const std::uint64_t passGeneration =
                    co_await decodePass(reader, generation, request, seekTime > 0, scrubbing,
                                        target, rangeEnd, token);
                requireCurrent();
                served = passGeneration == generation_;
                break;
            } catch (const NeedsEarlierFrames&) {
                needsEarlier = true;
            } catch (const CancellationError&) {
                throw;
            } catch (...) {
                error = std::current_exception();
            }
            if (generation_ != generation) {
                break; // a newer request is waiting: serve that one
            }
            if (needsEarlier) {
                if (seekTime > 0) {
                    audio_->flush();
                    video_->flush();
                    preroll = std::max(preroll * prerollGrowth, minimumWidenedPreroll);
                    continue;
                }
                // Nothing earlier to read, and nothing at or before the target.
                throw corruptFile();
            }
            std::rethrow_exception(error);
        }
        if (served) {
            break;
        }
    }
}

bool FFmpegPlaybackController::adoptNewerRequest(PassState& pass, double sampleTime) {
    const double p = position_;
    const double reach = scrubRequest_ ? scrubAdoptionDistance : adoptionDistance;
    const bool near = p - sampleTime < reach && p >= sampleTime - adoptionSlack;
    const bool shownFromCache = shownRequest_ >= request_ && sampleTime - p < adoptionDistance;
    if (!near && !shownFromCache) {
        return false;
    }
    pass.servedGeneration = generation_;
    pass.servedRequest = request_;
    pass.rangeEnd = range_.endSeconds;
    pass.target = p;
    pass.scrubbing = scrubRequest_;
    pass.audioFinished = !pass.hasAudio;
    pass.videoFinished = false;
    if (near) {
        pass.previewPending = true;
    } else {
        // The renderers' queues now start at the sample, not at the
        // position: the next play reloads.
        needsResync_ = true;
        setIsLoading(false);
    }
    return true;
}

void FFmpegPlaybackController::showScrubFrame(PassState& pass,
                                              const std::shared_ptr<const SampleBuffer>& sample) {
    const auto now = std::chrono::steady_clock::now();
    if (pass.scrubFrameShown && now - pass.lastScrubFrame < scrubFrameInterval) {
        return;
    }
    if (shownRequest_ > pass.servedRequest) {
        return; // a newer position shows already (from the cache)
    }
    video_->flush();
    showPreviewFrame(sample);
    pass.scrubFrameShown = true;
    pass.lastScrubFrame = now;
}

QCoro::Task<FFmpegPlaybackController::WaitEnd>
FFmpegPlaybackController::waitForLookAhead(PassState& pass, double time, std::stop_token token) {
    QPointer<FFmpegPlaybackController> self(this);
    const auto lookAhead = [this] {
        return isPlaying_ ? playingLookAheadSeconds : pausedLookAheadSeconds;
    };
    while (time > clock_->currentTime().seconds() + lookAhead()) {
        co_await QCoro::sleepFor(pollInterval);
        if (!self || token.stop_requested()) {
            throw CancellationError();
        }
        if (generation_ != pass.servedGeneration) {
            if (isPlaying_ || !adoptNewerRequest(pass, time)) {
                co_return WaitEnd::leave;
            }
            co_return WaitEnd::adopted;
        }
    }
    co_return WaitEnd::ready;
}

QCoro::Task<FFmpegPlaybackController::WaitEnd>
FFmpegPlaybackController::waitForVideoRenderer(PassState& pass, double time,
                                               std::stop_token token) {
    QPointer<FFmpegPlaybackController> self(this);
    while (!video_->isReadyForMoreMediaData()) {
        if (video_->hasFailed()) {
            throwRendererFailure(video_->failureMessage());
        }
        co_await QCoro::sleepFor(pollInterval);
        if (!self || token.stop_requested()) {
            throw CancellationError();
        }
        if (generation_ != pass.servedGeneration) {
            if (isPlaying_ || !adoptNewerRequest(pass, time)) {
                co_return WaitEnd::leave;
            }
            co_return WaitEnd::adopted;
        }
    }
    co_return WaitEnd::ready;
}

QCoro::Task<FFmpegPlaybackController::WaitEnd>
FFmpegPlaybackController::waitForAudioRenderer(PassState& pass, std::stop_token token) {
    QPointer<FFmpegPlaybackController> self(this);
    while (!audio_->isReadyForMoreMediaData()) {
        if (audio_->hasFailed()) {
            throwRendererFailure(audio_->failureMessage());
        }
        co_await QCoro::sleepFor(pollInterval);
        if (!self || token.stop_requested()) {
            throw CancellationError();
        }
        if (generation_ != pass.servedGeneration) {
            co_return WaitEnd::leave;
        }
    }
    co_return WaitEnd::ready;
}

QCoro::Task<std::uint64_t> FFmpegPlaybackController::decodePass(
    std::shared_ptr<VideoSampleReading> passReader, std::uint64_t generation, std::int64_t request,
    bool canSeekEarlier, bool scrubbing, double target, double rangeEnd, std::stop_token token) {
    // This frame may outlive every other reference (its caller's included).
    const ReleasedOnWorker<VideoSampleReading> held(std::move(passReader));
    const std::shared_ptr<VideoSampleReading>& reader = held.get();
    QPointer<FFmpegPlaybackController> self(this);
    // A scrub shows its picture even when the handle moved on during its
    // seek: otherwise a steady drag would show none until it stops.
    if (generation_ != generation && !scrubbing) {
        co_return generation;
    }
    const VideoDescriptor& descriptor = reader->descriptor();
    PassState pass;
    pass.servedGeneration = generation;
    pass.servedRequest = request;
    pass.target = target;
    pass.rangeEnd = rangeEnd;
    pass.hasAudio = descriptor.hasAudio();
    pass.audioFinished = !pass.hasAudio;
    pass.canSeekEarlier = canSeekEarlier;
    pass.scrubbing = scrubbing;
    pass.frameDuration = 1.0 / std::max(descriptor.nominalFrameRate(), 1.0);

    // Whether to read on after a sample (or return the served generation).
    const auto keepGoing = [&] {
        return generation_ == pass.servedGeneration || pass.owesPreview();
    };

    for (;;) {
        platform::checkCancellation(token);
        // Cancelling the task interrupts a decode in progress.
        auto reading = runOnWorker([reader, token] { return reader->nextSample(token); });
        auto next = co_await reading;
        if (!self || token.stop_requested()) {
            throw CancellationError();
        }
        const std::shared_ptr<const SampleBuffer> sample = takeValue(std::move(next));
        if (!sample) {
            break;
        }
        const double time = sample->presentationTime().seconds();
        const bool video = isVideo(*sample);

        if (video && generation_ != pass.servedGeneration && !isPlaying_) {
            adoptNewerRequest(pass, time);
        }

        bool preview = pass.previewPending;
        if (generation_ != pass.servedGeneration) {
            if (!pass.owesPreview() || pass.servedRequest < shownRequest_) {
                co_return pass.servedGeneration;
            }
            if (!video) {
                continue; // finishing our own preview: the sound is not needed
            }
            preview = true;
        }

        // A scrub shows what it finds; the exact load that follows seeks again.
        if (preview && video && !pass.previewCandidate && pass.canSeekEarlier && !pass.scrubbing &&
            time > pass.target + pass.frameDuration) {
            throw NeedsEarlierFrames{};
        }
        if (video && time <= pass.target) {
            pass.previewCandidate = sample;
        }

        if (time >= pass.rangeEnd) {
            if (video) {
                if (pass.audioFinished) {
                    break;
                }
                pass.videoFinished = true;
            } else {
                if (pass.videoFinished) {
                    break;
                }
                pass.audioFinished = true;
            }
        } else if (pass.audioFinished && pass.videoFinished) {
            break;
        }

        if (video) {
            frameCache_.insert(sample, pass.frameDuration);
        }

        if (!pass.overlapsWindow(time, sample->duration().seconds())) {
            if (preview && video && pass.scrubbing && time < pass.target) {
                showScrubFrame(pass, sample);
            }
            if (!keepGoing()) {
                co_return pass.servedGeneration;
            }
            continue;
        }

        if (!preview) {
            const WaitEnd end = co_await waitForLookAhead(pass, time, token);
            if (end == WaitEnd::leave) {
                co_return pass.servedGeneration;
            }
            if (end == WaitEnd::adopted) {
                continue;
            }
        }

        if (!video) {
            if (preview) {
                if (!audio_->isReadyForMoreMediaData()) {
                    if (pass.canSeekEarlier && !pass.scrubbing) {
                        throw NeedsEarlierFrames{};
                    }
                    if (!keepGoing()) {
                        co_return pass.servedGeneration;
                    }
                    continue;
                }
            } else if (co_await waitForAudioRenderer(pass, token) == WaitEnd::leave) {
                co_return pass.servedGeneration;
            }
            audio_->enqueue(sample);
        } else {
            const WaitEnd end = co_await waitForVideoRenderer(pass, time, token);
            if (end == WaitEnd::leave) {
                co_return pass.servedGeneration;
            }
            if (end == WaitEnd::adopted) {
                continue;
            }
            if (preview) {
                if (generation_ == pass.servedGeneration) {
                    needsResync_ = false;
                }
                if (shownRequest_ < pass.servedRequest) {
                    video_->flush();
                    showPreviewFrame(sample);
                    shownRequest_ = pass.servedRequest;
                }
                if (generation_ != pass.servedGeneration) {
                    co_return pass.servedGeneration;
                }
                setIsLoading(false);
                pass.previewPending = false;
            } else {
                video_->enqueue(sample);
            }
        }

        if (isPlaying_ && clock_->rate() == 0 && !(preview && !video)) {
            clock_->setRate(1.0, platform::MediaTime::fromSeconds(pass.target, clockTimescale));
        }
        if (!keepGoing()) {
            co_return pass.servedGeneration;
        }
    }

    // Finish: the end of the file, or both streams past the range end.
    platform::checkCancellation(token);
    if (generation_ == pass.servedGeneration && pass.previewPending) {
        if (!pass.previewCandidate) {
            throw NeedsEarlierFrames{};
        }
        video_->flush();
        showPreviewFrame(pass.previewCandidate);
        shownRequest_ = pass.servedRequest;
        setIsLoading(false);
        if (isPlaying_) {
            clock_->setRate(1.0, platform::MediaTime::fromSeconds(pass.target, clockTimescale));
        }
    }
    co_return pass.servedGeneration;
}

} // namespace corvane
