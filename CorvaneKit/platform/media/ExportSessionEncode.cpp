/*
 * Re-encodes a time window of an asset's first video track, and of its first audio track when it
 * has one, into a new movie file. runEncode sizes and configures the encoders from the preset and
 * the source formats, then opens a reader per track and a writer input per track. It pumps both
 * lanes on two threads through `retimed`, which moves each sample so that the window start becomes
 * time 0 and trims it to the window. A stop request, a reader failure or a writer failure cancels
 * the other lane and the writer. The helpers exported here are shared with the other re-encoder.
 */
#include "CorvaneKit/ffshim/ffshim_channel_layout.h"
#include "CorvaneKit/platform/foundation/BackgroundRelease.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"
#include "CorvaneKit/platform/media/AssetReader.h"
#include "CorvaneKit/platform/media/AssetWriter.h"
#include "CorvaneKit/platform/media/ExportSession.h"
#include "CorvaneKit/platform/media/ExportSessionSupport.h"
#include "CorvaneKit/platform/media/RangePictures.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace corvane::platform {
namespace exportsession {

namespace {

// Source subtypes that make an HEVC preset keep 10 bits even when the transfer function is not PQ
// or HLG.
constexpr std::array<FourCharCode, 9> tenBitCodes{
    fourCharCode("hvc1"), fourCharCode("hev1"), fourCharCode("dvh1"),
    fourCharCode("apco"), fourCharCode("apcs"), fourCharCode("apcn"),
    fourCharCode("apch"), fourCharCode("ap4h"), fourCharCode("ap4x")};

// The transform counts as a quarter turn when its rotation part is dominated by `b`, as in a 90°
// or 270° matrix (a = 0, b = ±1).
bool isQuarterTurned(const AffineTransform& transform) {
    return std::abs(transform.b) > std::abs(transform.a);
}

double even(double side) {
    const double whole = std::floor(side);
    return std::max(2.0, whole - std::fmod(whole, 2.0));
}

} // namespace

bool isHEVCPreset(std::string_view preset) {
    return preset.find("HEVC") != std::string_view::npos;
}

std::optional<Box> boxOf(std::string_view preset) {
    // Only the size suffix is matched, so any preset ending in one of these sizes gets that box
    // whatever its codec.
    if (preset.ends_with("1280x720")) {
        return Box{1280, 720};
    }
    if (preset.ends_with("1920x1080")) {
        return Box{1920, 1080};
    }
    if (preset.ends_with("3840x2160")) {
        return Box{3840, 2160};
    }
    return std::nullopt;
}

// Worked case: a 1920x1080 track turned a quarter is displayed as 1080x1920. The 1280x720 box is
// swapped to 720x1280 for portrait, giving a scale of min(0.667, 0.667, 1). The display becomes
// 720x1280, and it is stored as 1280x720.
Size encodedSize(Size natural, const AffineTransform& transform, std::optional<Box> box) {
    const bool turned = isQuarterTurned(transform);
    Size display = turned ? Size{natural.height, natural.width} : natural;
    // A zero side would divide by zero in the scale, so such a size skips fitting and only gets
    // evened.
    if (box && display.width > 0 && display.height > 0) {
        if (display.width < display.height) {
            std::swap(box->width, box->height);
        }
        // The 1.0 term keeps a picture smaller than the box from being enlarged.
        const double scale =
            std::min({box->width / display.width, box->height / display.height, 1.0});
        display = {std::max(1.0, std::round(display.width * scale)),
                   std::max(1.0, std::round(display.height * scale))};
    }
    const Size stored = turned ? Size{display.height, display.width} : display;
    return {even(stored.width), even(stored.height)};
}

bool isHDR(const FormatDescription& videoFormat) {
    const auto transfer = videoFormat.colorTags.transferFunction;
    return transfer == TransferFunction::smpteST2084PQ || transfer == TransferFunction::itu2100HLG;
}

int bitDepthFor(std::string_view preset, const FormatDescription& videoFormat) {
    if (!isHEVCPreset(preset)) {
        return 8;
    }
    const bool tenBitCodec = std::find(tenBitCodes.begin(), tenBitCodes.end(),
                                       videoFormat.mediaSubType) != tenBitCodes.end();
    // Example: an HEVC preset with an 8-bit SDR subtype outside tenBitCodes gives 8. The same
    // preset with a PQ or HLG source gives 10.
    return isHDR(videoFormat) || tenBitCodec ? 10 : 8;
}

std::exception_ptr errorForCode(int code) {
    // Only negative codes above -4096, other than -EINVAL, are turned into an error number. The
    // sign is flipped, so -5 becomes system_error(5). Zero, positive codes and -EINVAL give
    // fileWriteUnknown.
    if (code < 0 && code > -4096 && code != -EINVAL) {
        return std::make_exception_ptr(std::system_error(-code, std::generic_category()));
    }
    return std::make_exception_ptr(PlatformError(PlatformError::Code::fileWriteUnknown));
}

std::optional<SampleBuffer> retimed(const SampleBuffer& sample, MediaTime windowStart,
                                    MediaTime windowEnd) {
    const MediaTime pts = sample.presentationTime();
    const MediaTime end = pts + sample.duration();
    // A sample whose time is not numeric is dropped, as is one lying wholly before or after the
    // window.
    if (!pts.isNumeric() || end <= windowStart || windowEnd <= pts) {
        return std::nullopt;
    }
    if (sample.formatDescription && sample.formatDescription->audioStreamDescription) {
        // Sound is cut to whole audio frames inside the window, and only the presentation time is
        // shifted. If no frames fall inside, nothing is written.
        const auto frames = sample.audioFramesWithin(windowStart.seconds(), windowEnd.seconds());
        std::optional<SampleBuffer> cut =
            frames ? sample.audioRange(frames->first, frames->second) : std::nullopt;
        if (!cut) {
            return std::nullopt;
        }
        SampleTimingInfo timing = cut->timing;
        timing.presentationTimeStamp = cut->presentationTime() - windowStart;
        return cut->withTiming(timing);
    }
    // The window's clock may have rounded the start down by half its tick,
    // out of the picture that begins there: a picture that ends within that
    // after the start is left out, and the one that begins within it is
    // shown from output time 0, as any frame that began before the start is.
    const double rounding = windowStart.timescale > 0 ? 0.5 / windowStart.timescale : 0.0;
    // Example with timescale 600: rounding is 1/1200 s. A picture ending 0.0005 s after the start
    // is dropped. One beginning 0.0005 s after the start is shown from 0.
    if (end.seconds() <= windowStart.seconds() + rounding) {
        return std::nullopt;
    }
    const MediaTime from = pts.seconds() <= windowStart.seconds() + rounding ? windowStart : pts;
    SampleTimingInfo timing = sample.timing;
    timing.presentationTimeStamp = from - windowStart;
    // The duration is cut at the window end, so the last picture held past the window stops
    // exactly there.
    timing.duration = std::min(end, windowEnd) - from;
    // The source's decode time is on the asset's clock, not the output's, so it is cleared rather
    // than left unmoved.
    timing.decodeTimeStamp = MediaTime::invalid();
    return sample.withTiming(timing);
}

} // namespace exportsession

namespace {

using namespace exportsession;

// How long waitUntilReady sleeps between readiness checks while no stop is requested.
constexpr auto readinessStep = std::chrono::milliseconds(2);
// Bitrate is frame rate × width × height × bits per pixel. For example, 1920x1080 at 30 fps gives
// 9,953,280 bit/s for H.264 and 6,220,800 for HEVC.
constexpr double bitsPerPixelH264 = 0.16;
constexpr double bitsPerPixelHEVC = 0.10;
// The lowest average bitrate asked of the video encoder, whatever the size and rate.
constexpr std::int64_t bitrateFloor = 500'000;
constexpr double fallbackFrameRate = 30;

// One track on its way from a reader into a writer input.
struct Lane {
    AssetReader* reader = nullptr;
    AssetWriterInput* input = nullptr;
    bool video = true;
};

// The range being written, on the asset's clock.
struct Window {
    MediaTime start;
    MediaTime end;
};

[[noreturn]] void throwWriterError(const AssetWriter& writer) {
    if (const std::exception_ptr error = writer.error()) {
        std::rethrow_exception(error);
    }
    throw PlatformError(PlatformError::Code::fileWriteUnknown);
}

// The mutex and condition variable are local, and the predicate is never true. So wait_for only
// sleeps one step or returns early on a stop, and checkCancellation then throws. A writer that has
// left the writing state ends the wait with its error rather than spinning.
void waitUntilReady(const Lane& lane, const AssetWriter& writer, const std::stop_token& token) {
    std::mutex lock;
    std::condition_variable_any woken;
    while (!lane.input->isReadyForMoreMediaData()) {
        if (writer.status() != AssetWriter::Status::writing) {
            throwWriterError(writer);
        }
        std::unique_lock held(lock);
        woken.wait_for(held, token, readinessStep, [] { return false; });
        checkCancellation(token);
    }
}

void append(const Lane& lane, const AssetWriter& writer, const Window& window,
            const SampleBuffer& sample, const ExportSession::ProgressHandler& progress,
            const std::stop_token& token) {
    // The sample is retimed before waiting, so one outside the window never blocks on the writer.
    const std::optional<SampleBuffer> moved = retimed(sample, window.start, window.end);
    if (!moved) {
        return;
    }
    waitUntilReady(lane, writer, token);
    if (!lane.input->append(*moved)) {
        throwWriterError(writer);
    }
    const double span = (window.end - window.start).seconds();
    // Only the video lane reports progress, as output time over window length. For example, a
    // picture at 2.5 s in a 10 s window reports 0.25.
    if (lane.video && progress && span > 0) {
        progress(std::clamp(moved->presentationTime().seconds() / span, 0.0, 1.0));
    }
}

void appendShown(const Lane& lane, const AssetWriter& writer, const Window& window,
                 const std::vector<SampleBuffer>& pictures,
                 const ExportSession::ProgressHandler& progress, const std::stop_token& token) {
    for (const SampleBuffer& picture : pictures) {
        append(lane, writer, window, picture, progress, token);
    }
}

// The video lane's reader hands out every picture from the key frame before
// the window and the first one after it: the pictures are written as the
// window shows them (RangePictures).
void pumpPictures(const Lane& lane, const AssetWriter& writer, const Window& window,
                  const ExportSession::ProgressHandler& progress, const std::stop_token& token) {
    RangePictures pictures(window.start, window.end);
    while (true) {
        checkCancellation(token);
        std::shared_ptr<const SampleBuffer> sample = lane.reader->copyNextSampleBuffer();
        // A missing sample ends the stream. The argument tells RangePictures whether a picture
        // beyond the window was seen, so the last one inside can be held to the window's end.
        if (!sample || pictures.endsRange(*sample)) {
            appendShown(lane, writer, window, pictures.finish(sample != nullptr), progress, token);
            return;
        }
        appendShown(lane, writer, window, pictures.next(std::move(sample)), progress, token);
    }
}

void pumpSound(const Lane& lane, const AssetWriter& writer, const Window& window,
               const ExportSession::ProgressHandler& progress, const std::stop_token& token) {
    while (true) {
        checkCancellation(token);
        const std::shared_ptr<const SampleBuffer> sample = lane.reader->copyNextSampleBuffer();
        // Sound is read in order, so the first sample at or past the window end ends the lane.
        // Samples straddling the start are trimmed by append.
        if (!sample || window.end <= sample->presentationTime()) {
            return;
        }
        append(lane, writer, window, *sample, progress, token);
    }
}

void pump(const Lane& lane, const AssetWriter& writer, const Window& window,
          const ExportSession::ProgressHandler& progress, const std::stop_token& token) {
    if (lane.video) {
        pumpPictures(lane, writer, window, progress, token);
    } else {
        pumpSound(lane, writer, window, progress, token);
    }
    // Checked before the reader status, so a stopped lane reports cancellation instead of the
    // failure its cancelled reader shows.
    checkCancellation(token);
    if (lane.reader->status() == AssetReader::Status::failed) {
        std::rethrow_exception(lane.reader->error());
    }
    // The input is marked finished only after a full, unfailed read. A throw above leaves it open
    // for the writer to be cancelled.
    lane.input->markAsFinished();
}

// Both lanes on two threads; the first failure stops the other and is
// rethrown once both have ended.
void pumpLanes(const Lane& video, const std::optional<Lane>& audio, const AssetWriter& writer,
               const Window& window, const ExportSession::ProgressHandler& progress,
               const std::stop_token& token) {
    std::stop_source group;
    // Lanes watch `group`, not `token`, so that a lane failure can stop the other lane without the
    // outer request being made.
    const std::stop_callback forward(token, [&group] { group.request_stop(); });
    std::mutex lock;
    std::exception_ptr firstFailure;
    const auto run = [&](const Lane& lane) {
        try {
            pump(lane, writer, window, progress, group.get_token());
        } catch (...) {
            const std::lock_guard held(lock);
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
            group.request_stop();
            // Cancelling the failed lane's reader unblocks any copyNextSampleBuffer still waiting
            // in it.
            lane.reader->cancelReading();
        }
    };
    {
        // The audio thread is joined when this block ends, so `firstFailure` and the lanes are
        // read only after both have returned.
        std::jthread audioLane;
        if (audio) {
            audioLane = std::jthread([&] { run(*audio); });
        }
        // Video runs on the calling thread alongside audio.
        run(video);
    }
    // An outer stop takes precedence over a lane failure it may have caused.
    checkCancellation(token);
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

// Sound is read within the window. Pictures are read from the key frame
// before it, so that the one shown at its start comes however long before it
// began, and on past it, so that the first one after it tells that the last
// one inside is held to its end. Opening the track (its streams probed, its
// decoder opened, the start sought) ends at once on a stop.
std::unique_ptr<AssetReader> startReader(const std::shared_ptr<const Asset>& asset,
                                         const AssetTrack& track,
                                         const AssetReaderOutputSettings& settings,
                                         const Window& window, const std::stop_token& token) {
    auto reader = std::make_unique<AssetReader>(asset);
    if (!reader->addOutput(track, settings)) {
        throw PlatformError(PlatformError::Code::fileReadUnknown);
    }
    const bool pictures = track.mediaType == MediaType::video;
    // Pictures are read with no upper bound, so the first picture after the window arrives. Sound
    // gets exactly the window's length.
    reader->setTimeRange(window.start,
                         pictures ? MediaTime::positiveInfinity() : window.end - window.start);
    reader->setDeliversLeadingSamples(pictures);
    bool started = false;
    {
        // The callback lives only around startReading, so a stop during probing or seeking cancels
        // it. Later stops are handled by the caller.
        const std::stop_callback stop(token, [&reader] { reader->cancelReading(); });
        started = reader->startReading();
    }
    // A stop is reported as cancellation even when startReading also failed because of it.
    checkCancellation(token);
    if (!started) {
        std::rethrow_exception(reader->error());
    }
    return reader;
}

VideoOutputSettings videoSettings(std::string_view preset, const AssetTrack& track,
                                  const FormatDescription& format, int bitDepth) {
    // An HDR source is refused for H.264 presets rather than being written without its HDR video.
    if (!isHEVCPreset(preset) && isHDR(format)) {
        throw ExportSessionError(
            "This video is HDR. Choose HEVC export to preserve its HDR video.");
    }
    const Size size = encodedSize(track.naturalSize, track.preferredTransform, boxOf(preset));
    VideoOutputSettings video;
    video.codec = isHEVCPreset(preset) ? VideoCodecType::hevc : VideoCodecType::h264;
    video.width = static_cast<std::int32_t>(size.width);
    video.height = static_cast<std::int32_t>(size.height);
    // A known rate is kept between 1 and 240 fps; an unknown one (0 or less) is taken as 30 fps.
    const double rate = track.nominalFrameRate > 0
                            ? std::clamp(static_cast<double>(track.nominalFrameRate), 1.0, 240.0)
                            : fallbackFrameRate;
    video.expectedSourceFrameRate = rate;
    const double perPixel = isHEVCPreset(preset) ? bitsPerPixelHEVC : bitsPerPixelH264;
    video.averageBitRate = std::max(
        static_cast<std::int64_t>(rate * size.width * size.height * perPixel), bitrateFloor);
    if (isHEVCPreset(preset)) {
        // Main10 follows bitDepthFor, so 10-bit pictures read as P010 get a 10-bit profile.
        video.profile = bitDepth > 8 ? HEVCProfile::main10 : HEVCProfile::main;
    }
    video.colorProperties = format.colorTags;
    return video;
}

AudioOutputSettings audioSettings(const FormatDescription& format) {
    // The caller passes only formats that carry an audio stream description.
    const AudioStreamBasicDescription& description = *format.audioStreamDescription;
    const std::optional<ChannelLayout> layout = ffshim_aac_channel_layout(&format);
    if (!layout) {
        throw ExportSessionError(
            "The AAC encoder cannot preserve the source audio channel layout.");
    }
    AudioOutputSettings audio;
    // Rates above 48 kHz are brought down to 48 kHz, and lower rates are kept.
    audio.sampleRate = std::min(description.sampleRate, 48000.0);
    audio.numberOfChannels = description.channelsPerFrame;
    // 96 kbit/s per channel, capped at 512 kbit/s: stereo gets 192,000, while six channels would
    // be 576,000 and get 512,000.
    audio.encoderBitRate = std::min<std::int64_t>(96000LL * description.channelsPerFrame, 512000);
    audio.channelLayout = *layout;
    return audio;
}

// The track's display matrix for a picture `width` pixels wide: the
// translation follows the scale.
AffineTransform scaledTransform(const AssetTrack& track, double width) {
    AffineTransform transform = track.preferredTransform;
    // Example: a 3840-wide track encoded 1920 wide gives factor 0.5, halving tx and ty. The
    // rotation part is kept. The max avoids dividing by a zero width.
    const double factor = width / std::max(track.naturalSize.width, 1.0);
    transform.tx *= factor;
    transform.ty *= factor;
    return transform;
}

// What one re-encode holds; the writer goes before its inputs.
struct Encoding {
    std::unique_ptr<AssetReader> videoReader;
    std::unique_ptr<AssetReader> audioReader;
    std::unique_ptr<AssetWriterInput> videoInput;
    std::unique_ptr<AssetWriterInput> audioInput;
    std::unique_ptr<AssetWriter> writer;

    // Releasing the writer in the destructor's body ends it while its inputs and readers are all
    // still alive.
    ~Encoding() { writer.reset(); }
};

} // namespace

void ExportSession::runEncode(const std::stop_token& token) {
    // runEncode relies on the asset having a video track; only the first one is encoded.
    const AssetTrack videoTrack = asset_->tracks(MediaType::video).front();
    if (videoTrack.formatDescriptions.empty()) {
        throw PlatformError(PlatformError::Code::fileReadUnknown);
    }
    const FormatDescription& videoFormat = videoTrack.formatDescriptions.front();
    const int bitDepth = bitDepthFor(preset_, videoFormat);
    // Without a numeric duration the window runs from start_ to the asset's end.
    const MediaTime end = duration_.isNumeric() ? start_ + duration_ : asset_->duration();
    const Window window{start_, end};

    // A stop is answered once the partial file is gone: the encoders finish
    // the pictures their threads hold, and the decoders end, without the
    // export waiting for them (nor one that ended).
    const ReleasedInBackground<Encoding> owned(std::make_unique<Encoding>());
    Encoding& encoding = *owned;
    encoding.writer = AssetWriter::create(outputURL_, fileType_ == exportfiletype::quickTimeMovie
                                                          ? AssetWriter::FileType::quickTimeMovie
                                                          : AssetWriter::FileType::mpeg4);
    encoding.writer->setShouldOptimizeForNetworkUse(optimizeForNetworkUse_);
    const VideoOutputSettings video = videoSettings(preset_, videoTrack, videoFormat, bitDepth);
    // The source format is given along with the settings, so the input knows what it is fed.
    encoding.videoInput = encoding.writer->makeInput(MediaType::video, video, videoFormat);
    encoding.videoInput->setTransform(scaledTransform(videoTrack, video.width));
    encoding.writer->add(*encoding.videoInput);
    encoding.videoReader =
        startReader(asset_, videoTrack,
                    AssetReaderOutputSettings::video(bitDepth > 8 ? PixelFormat::p010VideoRange
                                                                  : PixelFormat::nv12VideoRange),
                    window, token);

    const std::vector<AssetTrack> audioTracks = asset_->tracks(MediaType::audio);
    std::optional<Lane> audioLane;
    // Audio is encoded only when the first audio track's first format has a stream description.
    // audioSettings dereferences it.
    if (!audioTracks.empty() && !audioTracks.front().formatDescriptions.empty() &&
        audioTracks.front().formatDescriptions.front().audioStreamDescription) {
        const FormatDescription& audioFormat = audioTracks.front().formatDescriptions.front();
        encoding.audioInput =
            encoding.writer->makeInput(MediaType::audio, audioSettings(audioFormat), audioFormat);
        encoding.writer->add(*encoding.audioInput);
        encoding.audioReader =
            startReader(asset_, audioTracks.front(), AssetReaderOutputSettings::linearPCMFloat(),
                        window, token);
        audioLane = Lane{encoding.audioReader.get(), encoding.audioInput.get(), false};
    }

    AssetWriter& writer = *encoding.writer;
    checkCancellation(token);
    if (!writer.startWriting()) {
        throwWriterError(writer);
    }
    // Samples are retimed to start at 0, so the session starts at 0 and ends at the window length.
    writer.startSession(MediaTime::zero());
    try {
        // While the lanes run, a stop cancels the readers too, so a lane blocked reading returns
        // and sees the stop.
        const std::stop_callback stopReaders(token, [&encoding] {
            encoding.videoReader->cancelReading();
            if (encoding.audioReader) {
                encoding.audioReader->cancelReading();
            }
        });
        pumpLanes(Lane{encoding.videoReader.get(), encoding.videoInput.get(), true}, audioLane,
                  writer, window, progress_, token);
        writer.endSession(end - start_);
        writer.finishWriting(token);
        if (writer.status() != AssetWriter::Status::completed) {
            // A stop during finishing surfaces as cancellation rather than as the writer's
            // incomplete status.
            checkCancellation(token);
            throwWriterError(writer);
        }
        // The output is recorded as written only after the writer completed.
        written_ = HeldFile::at(outputURL_);
        checkCancellation(token);
    } catch (...) {
        // Any failure or stop after writing started cancels the writer before the error goes on.
        writer.cancelWriting();
        throw;
    }
}

} // namespace corvane::platform
