#include "CorvaneKit/video/AVFoundationVideoExporter.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/ffshim/ffshim_channel_layout.h"
#include "CorvaneKit/ffshim/ffshim_writer_input.h"
#include "CorvaneKit/platform/foundation/BackgroundRelease.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/video/FFmpegMediaError.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace corvane {
namespace {

using platform::AssetWriter;
using platform::FormatDescription;
using platform::MediaType;

constexpr std::int64_t bitrateFloor = 500'000;
constexpr std::size_t writerMessageSize = 1024;

using platform::lowercaseExtension;

bool isHDR(const FormatDescription& format) {
    const auto transfer = format.colorTags.transferFunction;
    return transfer == platform::TransferFunction::smpteST2084PQ ||
           transfer == platform::TransferFunction::itu2100HLG;
}

bool isQuarterTurned(double rotationDegrees) {
    return std::abs(std::sin(rotationDegrees * std::numbers::pi / 180)) > 0.5;
}

// What the first sample of each reader says about the source.
struct SourceFormats {
    FormatDescription video;
    std::optional<FormatDescription> audio;
};

SourceFormats readFormats(const VideoExportJob& job, VideoSampleReading& videoReader,
                          VideoSampleReading* audioReader, const std::stop_token& token) {
    const auto first = videoReader.nextSample(token);
    if (!first || !first->formatDescription) {
        throw CorvaneError::unsupportedVideo(job.asset().sourceURL);
    }
    SourceFormats formats{*first->formatDescription, std::nullopt};
    if (audioReader != nullptr) {
        const auto sound = audioReader->nextSample(token);
        if (sound && sound->formatDescription) {
            formats.audio = sound->formatDescription;
        }
    }
    if (videoReader.descriptor().hasAudio() && !formats.audio) {
        throw FFmpegMediaError("The source contains audio that could not be decoded.");
    }
    return formats;
}

// The writer with its optional mux stream; the writer's segments go to the
// mux stream, so the mux stream is made first and outlives the writer.
struct WriterSetup {
    std::unique_ptr<SegmentedVideoWriter> muxer;
    std::unique_ptr<AssetWriter> writer;
    std::unique_ptr<platform::AssetWriterInput> videoInput;
    std::unique_ptr<platform::AssetWriterInput> audioInput;

    ~WriterSetup() {
        // Inputs are used by the writer: drop it first.
        writer.reset();
    }
};

void makeWriter(const VideoExportJob& job, const std::filesystem::path& url, bool segmented,
                WriterSetup& setup) {
    if (!segmented) {
        setup.writer = AssetWriter::create(url, lowercaseExtension(url) == "mov"
                                                    ? AssetWriter::FileType::quickTimeMovie
                                                    : AssetWriter::FileType::mpeg4);
        return;
    }
    std::optional<std::filesystem::path> subtitles;
    if (job.settings().preserveSubtitles) {
        subtitles = job.asset().sourceURL;
    }
    setup.muxer = std::make_unique<SegmentedVideoWriter>(url, subtitles, job.trimRange(),
                                                         job.asset().descriptor.nominalFrameRate());
    SegmentedVideoWriter* muxer = setup.muxer.get();
    setup.writer = AssetWriter::createSegmented(
        [muxer](std::span<const std::uint8_t> segment) { muxer->appendSegment(segment); });
    setup.writer->setPreferredOutputSegmentInterval(platform::MediaTime::make(600, 600));
}

void addInputs(const VideoExportJob& job, const std::filesystem::path& url,
               VideoSampleReading& videoReader, const SourceFormats& formats, WriterSetup& setup) {
    const bool segmented = setup.muxer != nullptr;
    // Matroska stores no display matrix: its pictures are turned upright.
    const bool upright = lowercaseExtension(url) == "mkv" &&
                         std::abs(videoReader.rotationDegrees()) > 0.5 &&
                         std::abs(std::remainder(videoReader.rotationDegrees(), 360.0)) > 0.5;
    const PixelSize size = AVFoundationVideoExporter::outputSize(
        job.asset().descriptor.pixelSize(), job.settings().resolution,
        videoReader.rotationDegrees(), upright);
    const double rate =
        AVFoundationVideoExporter::frameRate(videoReader.descriptor().nominalFrameRate());
    const platform::VideoOutputSettings video = AVFoundationVideoExporter::videoSettings(
        job.settings(), size, rate, videoReader.bitDepth(), formats.video, segmented);
    setup.videoInput = AVFoundationVideoExporter::makeWriterInput(*setup.writer, MediaType::video,
                                                                  video, formats.video);
    const std::int32_t storedWidth = static_cast<std::int32_t>(
        upright && isQuarterTurned(videoReader.rotationDegrees()) ? size.height : size.width);
    setup.videoInput->setTransform(videoReader.transform(storedWidth));
    setup.videoInput->setAppliesTransformToPixels(upright);
    setup.videoInput->setExpectsMediaDataInRealTime(false);
    if (!setup.writer->canAdd(*setup.videoInput)) {
        throw CorvaneError::videoEncodingUnsupported(job.asset().sourceURL,
                                                     "The video encoder is unavailable on this "
                                                     "computer.");
    }
    setup.writer->add(*setup.videoInput);

    if (!formats.audio || !formats.audio->audioStreamDescription) {
        return;
    }
    const platform::AudioOutputSettings audio =
        AVFoundationVideoExporter::audioSettings(*formats.audio);
    setup.audioInput = AVFoundationVideoExporter::makeWriterInput(*setup.writer, MediaType::audio,
                                                                  audio, formats.audio);
    setup.audioInput->setExpectsMediaDataInRealTime(false);
    if (!setup.writer->canAdd(*setup.audioInput)) {
        throw FFmpegMediaError("The source audio channel layout cannot be encoded to AAC.");
    }
    setup.writer->add(*setup.audioInput);
}

[[noreturn]] void rethrowWriterError(const AssetWriter& writer, CorvaneError fallback) {
    if (const std::exception_ptr error = writer.error()) {
        std::rethrow_exception(error);
    }
    throw fallback;
}

bool coversWholeSource(const VideoExportJob& job) {
    return job.trimRange().coversWholeSource(job.asset().descriptor.durationSeconds());
}

// The window the pictures are taken from. A whole-file job takes every
// picture the source shows: in a file timed in decoding order only, the
// rebuilt time of the last picture is where the container says the file
// ends, and the trim's end would leave it out.
VideoTrimRange pictureWindow(const VideoExportJob& job) {
    VideoTrimRange window = job.trimRange();
    if (coversWholeSource(job)) {
        window.endSeconds = std::numeric_limits<double>::infinity();
    }
    return window;
}

void write(const VideoExportJob& job, const std::filesystem::path& url,
           VideoSampleReading& videoReader, VideoSampleReading* audioReader,
           const SourceFormats& formats, WriterSetup& setup, const std::stop_token& token) {
    addInputs(job, url, videoReader, formats, setup);
    AssetWriter& writer = *setup.writer;
    if (!writer.startWriting()) {
        rethrowWriterError(writer, CorvaneError::cannotCreateDestination(url));
    }
    writer.startSession(platform::MediaTime::zero());

    const EncodingTrack video{&videoReader, setup.videoInput.get(), &writer, pictureWindow(job),
                              setup.muxer.get()};
    std::optional<EncodingTrack> audio;
    if (setup.audioInput) {
        audio = EncodingTrack{audioReader,     setup.audioInput.get(), &writer,
                              job.trimRange(), setup.muxer.get(),      coversWholeSource(job)};
    }
    int appended = 0;
    {
        const std::stop_callback cancelTracks(token, [&] {
            AVFoundationVideoExporter::cancelTracks(videoReader, audio ? audioReader : nullptr,
                                                    setup.muxer.get());
        });
        appended = AVFoundationVideoExporter::pumpTracks(video, audio, token);
    }
    if (appended <= 0) {
        throw CorvaneError::invalidTrimRange(job.asset().sourceURL);
    }
    writer.endSession(platform::MediaTime::fromSeconds(job.trimRange().length(), 1000000));
    writer.finishWriting(token);
    platform::checkCancellation(token);
    if (writer.status() != AssetWriter::Status::completed) {
        rethrowWriterError(writer, CorvaneError::cannotFinalize(url));
    }
    if (setup.muxer) {
        setup.muxer->finish(token);
    }
}

} // namespace

void AVFoundationVideoExporter::encode(const VideoExportJob& job, const std::filesystem::path& url,
                                       VideoSampleReading& videoReader,
                                       VideoSampleReading* audioReader, std::stop_token token) {
    const SourceFormats formats = readFormats(job, videoReader, audioReader, token);
    const bool segmented = lowercaseExtension(url) == "mkv" || job.settings().preserveSubtitles;
    // The writer, its encoders and the mux stream are freed in the
    // background once nothing written is in their hands (the writing
    // cancelled or finished): a stop is answered without waiting for the
    // encoders to finish the pictures their threads hold.
    const platform::ReleasedInBackground<WriterSetup> owned(std::make_unique<WriterSetup>());
    WriterSetup& setup = *owned;
    makeWriter(job, url, segmented, setup);
    try {
        write(job, url, videoReader, audioReader, formats, setup, token);
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        setup.writer->cancelWriting();
        if (setup.muxer) {
            if (std::exception_ptr recorded = setup.muxer->cancel()) {
                failure = recorded;
            }
        }
        platform::checkCancellation(token);
        std::rethrow_exception(failure);
    }
}

PixelSize AVFoundationVideoExporter::outputSize(PixelSize displaySize,
                                                VideoExportResolution resolution,
                                                double rotationDegrees, bool turnsPicturesUpright) {
    PixelSize size = encodedTargetSize(resolution, displaySize);
    if (!turnsPicturesUpright && isQuarterTurned(rotationDegrees)) {
        std::swap(size.width, size.height);
    }
    return size;
}

std::int64_t AVFoundationVideoExporter::averageBitRate(const VideoExportSettings& settings,
                                                       double frameRate, PixelSize size) {
    if (settings.videoBitrate) {
        return *settings.videoBitrate;
    }
    const double factor = settings.mode == VideoExportMode::hevc ? 0.10 : 0.16;
    const double bits =
        frameRate * static_cast<double>(size.width) * static_cast<double>(size.height) * factor;
    return std::max(static_cast<std::int64_t>(bits), bitrateFloor);
}

double AVFoundationVideoExporter::frameRate(double nominalFrameRate) {
    const double rate = nominalFrameRate > 0 ? nominalFrameRate : defaultFrameRate;
    return std::clamp(rate, 1.0, 240.0);
}

platform::VideoOutputSettings
AVFoundationVideoExporter::videoSettings(const VideoExportSettings& settings, PixelSize size,
                                         double frameRate, int bitDepth,
                                         const FormatDescription& videoFormat, bool segmented) {
    const bool hdr = isHDR(videoFormat);
    if (hdr && settings.mode == VideoExportMode::h264) {
        throw FFmpegMediaError("This video is HDR. Choose HEVC export to preserve its HDR video.");
    }
    platform::VideoOutputSettings video;
    const bool hevc = settings.mode == VideoExportMode::hevc;
    video.codec = hevc ? platform::VideoCodecType::hevc : platform::VideoCodecType::h264;
    video.width = static_cast<std::int32_t>(size.width);
    video.height = static_cast<std::int32_t>(size.height);
    video.averageBitRate = averageBitRate(settings, frameRate, size);
    video.expectedSourceFrameRate = frameRate;
    if (segmented) {
        video.maxKeyFrameIntervalDuration = 1.0;
        video.allowFrameReordering = false;
    }
    if (hevc) {
        video.profile =
            bitDepth > 8 || hdr ? platform::HEVCProfile::main10 : platform::HEVCProfile::main;
    }
    video.colorProperties = videoFormat.colorTags;
    return video;
}

platform::AudioOutputSettings
AVFoundationVideoExporter::audioSettings(const FormatDescription& audioFormat) {
    const auto& description = *audioFormat.audioStreamDescription;
    const auto layout = ffshim_aac_channel_layout(&audioFormat);
    if (!layout) {
        throw FFmpegMediaError("The AAC encoder cannot preserve the source audio channel layout.");
    }
    platform::AudioOutputSettings audio;
    audio.sampleRate = std::min(description.sampleRate, 48000.0);
    audio.numberOfChannels = description.channelsPerFrame;
    audio.encoderBitRate = std::min<std::int64_t>(96000LL * description.channelsPerFrame, 512000);
    audio.channelLayout = *layout;
    return audio;
}

std::unique_ptr<platform::AssetWriterInput>
AVFoundationVideoExporter::makeWriterInput(AssetWriter& writer, MediaType mediaType,
                                           const platform::OutputSettings& settings,
                                           const std::optional<FormatDescription>& hint) {
    std::array<char, writerMessageSize> message{};
    auto input = ffshim_make_writer_input(&writer, mediaType, &settings, hint, message.data(),
                                          message.size());
    if (!input) {
        const std::string kind = mediaType == MediaType::audio ? "audio" : "video";
        throw FFmpegMediaError("Could not configure " + kind +
                               " encoder: " + textFromBridgeBuffer(message));
    }
    return input;
}

} // namespace corvane
