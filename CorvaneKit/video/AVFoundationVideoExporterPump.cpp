#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"
#include "CorvaneKit/video/AVFoundationVideoExporter.h"
#include "CorvaneKit/video/FFmpegMediaError.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace corvane {
namespace {

using platform::AssetWriter;
using platform::MediaTime;
using platform::SampleBuffer;

constexpr auto readinessStep = std::chrono::milliseconds(2);
constexpr double windowTolerance = 0.000001;
constexpr std::int32_t trimTimescale = 1000000;

void checkMuxer(const EncodingTrack& track) {
    if (track.muxer == nullptr) {
        return;
    }
    if (const std::exception_ptr failure = track.muxer->stream().failure()) {
        std::rethrow_exception(failure);
    }
}

[[noreturn]] void failWithWriterError(const AssetWriter& writer) {
    if (const std::exception_ptr error = writer.error()) {
        std::rethrow_exception(error);
    }
    throw platform::PlatformError(platform::PlatformError::Code::fileWriteUnknown);
}

// Sleeps one step, or less when a stop arrives.
void pause(const std::stop_token& token) {
    std::mutex lock;
    std::condition_variable_any woken;
    std::unique_lock held(lock);
    woken.wait_for(held, token, readinessStep, [] { return false; });
    platform::checkCancellation(token);
}

void waitUntilReady(const EncodingTrack& track, const std::stop_token& token) {
    while (!track.input->isReadyForMoreMediaData()) {
        checkMuxer(track);
        if (track.writer->status() != AssetWriter::Status::writing) {
            failWithWriterError(*track.writer);
        }
        pause(token);
    }
}

int finishTrack(const EncodingTrack& track, int count, const std::stop_token& token) {
    platform::checkCancellation(token);
    checkMuxer(track);
    if (track.writer->status() != AssetWriter::Status::writing) {
        failWithWriterError(*track.writer);
    }
    track.input->markAsFinished();
    return count;
}

// Where the track stops: the range's end, or, for a whole source whose clock
// started again partway, nowhere, since the source lasts longer than its
// header says and the whole of it was asked for.
double trackEnd(const EncodingTrack& track) {
    if (track.wholeSource && track.reader->clockRestarted()) {
        return std::numeric_limits<double>::infinity();
    }
    return track.range.endSeconds;
}

bool isAudio(const SampleBuffer& sample) {
    return sample.formatDescription->mediaType == platform::MediaType::audio &&
           sample.formatDescription->audioStreamDescription.has_value();
}

std::shared_ptr<const SampleBuffer> retimeAudio(const SampleBuffer& sample, double start,
                                                double end) {
    const double rate = sample.formatDescription->audioStreamDescription->sampleRate;
    const auto frames = sample.audioFramesWithin(start, end);
    if (!frames) {
        return nullptr;
    }
    const std::optional<SampleBuffer> cut = sample.audioRange(frames->first, frames->second);
    if (!cut) {
        throw FFmpegMediaError("Could not trim audio samples.");
    }
    const auto timescale = static_cast<std::int32_t>(rate);
    const platform::SampleTimingInfo timing{MediaTime::make(1, timescale),
                                            cut->presentationTime() -
                                                MediaTime::fromSeconds(start, trimTimescale),
                                            MediaTime::invalid()};
    if (!timing.duration.isNumeric() || !timing.presentationTimeStamp.isNumeric()) {
        throw FFmpegMediaError("Could not align media timing.");
    }
    return std::make_shared<SampleBuffer>(cut->withTiming(timing));
}

std::shared_ptr<const SampleBuffer> retimeVideo(const SampleBuffer& sample, double t, double start,
                                                double end) {
    if (t + windowTolerance < start || end <= t) {
        return nullptr;
    }
    const MediaTime pts = sample.presentationTime();
    const MediaTime untilEnd = MediaTime::fromSeconds(end, trimTimescale) - pts;
    const MediaTime duration = std::min(sample.timing.duration, untilEnd);
    const platform::SampleTimingInfo timing{
        duration, pts - MediaTime::fromSeconds(start, trimTimescale), MediaTime::invalid()};
    if (!timing.presentationTimeStamp.isNumeric()) {
        throw FFmpegMediaError("Could not align media timing.");
    }
    return std::make_shared<SampleBuffer>(sample.withTiming(timing));
}

} // namespace

std::shared_ptr<const SampleBuffer>
AVFoundationVideoExporter::retimeSample(const SampleBuffer& sample, double start, double end) {
    const double t = sample.presentationTime().seconds();
    if (!sample.formatDescription || !std::isfinite(t)) {
        return nullptr;
    }
    return isAudio(sample) ? retimeAudio(sample, start, end) : retimeVideo(sample, t, start, end);
}

int AVFoundationVideoExporter::pumpTrack(const EncodingTrack& track, std::stop_token token) {
    track.reader->seek(track.range.startSeconds, token);
    int count = 0;
    double lastPicture = -std::numeric_limits<double>::infinity();
    while (true) {
        const auto sample = track.reader->nextSample(token);
        if (!sample) {
            return finishTrack(track, count, token);
        }
        platform::checkCancellation(token);
        checkMuxer(track);
        const double end = trackEnd(track);
        if (end <= sample->presentationTime().seconds()) {
            return finishTrack(track, count, token);
        }
        const auto retimed = retimeSample(*sample, track.range.startSeconds, end);
        if (!retimed) {
            continue;
        }
        if (!isAudio(*sample)) {
            // Pictures come out of the decoder in the order they are shown:
            // one shown before the last was the source's time going back.
            const double shown = sample->presentationTime().seconds();
            if (shown < lastPicture - windowTolerance) {
                throw FFmpegMediaError(timesGoBack);
            }
            lastPicture = shown;
        }
        waitUntilReady(track, token);
        if (!track.input->append(*retimed)) {
            failWithWriterError(*track.writer);
        }
        ++count;
    }
}

int AVFoundationVideoExporter::pumpTracks(const EncodingTrack& video,
                                          const std::optional<EncodingTrack>& audio,
                                          std::stop_token token) {
    // The two tracks share one stop: the caller's, or the first failure.
    std::stop_source group;
    const std::stop_callback forward(token, [&group] { group.request_stop(); });
    std::mutex lock;
    std::exception_ptr firstFailure;
    int videoCount = 0;
    const auto run = [&](const EncodingTrack& track, int* count) {
        try {
            const int appended = pumpTrack(track, group.get_token());
            if (count != nullptr) {
                *count = appended;
            }
        } catch (...) {
            const std::lock_guard held(lock);
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
            group.request_stop();
        }
    };
    {
        std::jthread audioPump;
        if (audio) {
            audioPump = std::jthread([&] { run(*audio, nullptr); });
        }
        run(video, &videoCount);
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
    return videoCount;
}

void AVFoundationVideoExporter::cancelTracks(VideoSampleReading& videoReader,
                                             VideoSampleReading* audioReader,
                                             SegmentedVideoWriter* muxer) {
    videoReader.cancel();
    if (audioReader != nullptr) {
        audioReader->cancel();
    }
    if (muxer != nullptr) {
        muxer->stream().stop();
    }
}

} // namespace corvane
