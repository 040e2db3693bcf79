#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"
#include "CorvaneKit/platform/media/RangePictures.h"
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

namespace {

// Appends one sample, retimed onto the output's clock; whether it was
// written (a sample outside the range is not).
bool appendRetimed(const EncodingTrack& track, const SampleBuffer& sample, double end,
                   const std::stop_token& token) {
    const auto retimed =
        AVFoundationVideoExporter::retimeSample(sample, track.range.startSeconds, end);
    if (!retimed) {
        return false;
    }
    waitUntilReady(track, token);
    if (!track.input->append(*retimed)) {
        failWithWriterError(*track.writer);
    }
    return true;
}

int pumpSound(const EncodingTrack& track, const std::stop_token& token) {
    track.reader->seek(track.range.startSeconds, token);
    int count = 0;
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
        count += appendRetimed(track, *sample, end, token) ? 1 : 0;
    }
}

// Pictures are read from the key frame before the range, so that one a still
// stretch holds over its start comes too, and are written as the range shows
// them (RangePictures): each lasting until the next, the last until the
// range's end when a picture follows it there. A picture the start cuts is
// left out as before: the range begins with the first whole picture.
int pumpPictures(const EncodingTrack& track, const std::stop_token& token) {
    track.reader->seekToKeyFrame(track.range.startSeconds, token);
    // A whole source ends where its pictures do, wherever its header says.
    const double rangeEnd =
        track.wholeSource ? std::numeric_limits<double>::infinity() : track.range.endSeconds;
    platform::RangePictures pictures(
        MediaTime::fromSeconds(track.range.startSeconds, trimTimescale),
        MediaTime::fromSeconds(rangeEnd, trimTimescale),
        platform::RangePictures::CutPicture::whole);
    int count = 0;
    double end = trackEnd(track);
    const auto append = [&](const std::vector<SampleBuffer>& shown) {
        for (const SampleBuffer& picture : shown) {
            count += appendRetimed(track, picture, end, token) ? 1 : 0;
        }
    };
    double lastPicture = -std::numeric_limits<double>::infinity();
    while (true) {
        auto sample = track.reader->nextSample(token);
        if (!sample) {
            append(pictures.finish(false));
            return finishTrack(track, count, token);
        }
        platform::checkCancellation(token);
        checkMuxer(track);
        end = trackEnd(track);
        if (end <= sample->presentationTime().seconds()) {
            append(pictures.finish(!track.wholeSource));
            return finishTrack(track, count, token);
        }
        // Pictures come out of the decoder in the order they are shown: one
        // shown before the last was the source's time going back.
        const double shown = sample->presentationTime().seconds();
        if (shown < lastPicture - windowTolerance) {
            throw FFmpegMediaError(AVFoundationVideoExporter::timesGoBack);
        }
        lastPicture = shown;
        append(pictures.next(std::move(sample)));
    }
}

} // namespace

int AVFoundationVideoExporter::pumpTrack(const EncodingTrack& track, std::stop_token token) {
    if (track.input->mediaType() == platform::MediaType::audio) {
        return pumpSound(track, token);
    }
    return pumpPictures(track, token);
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
