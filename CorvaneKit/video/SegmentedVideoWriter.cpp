#include "CorvaneKit/video/SegmentedVideoWriter.h"

#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"
#include "CorvaneKit/platform/media/AssetTracks.h"
#include "CorvaneKit/video/FFmpegMediaError.h"

#include <algorithm>
#include <array>

namespace corvane {
namespace {

constexpr std::string_view writeFailurePrefix = "Could not write video and subtitle tracks";
constexpr std::string_view trimCuesPrefix =
    "The selected trim cannot preserve these subtitle cues. Choose a different trim or turn off "
    "Keep subtitles";
constexpr const char* probeUnrepresentable =
    "This output format cannot preserve one or more subtitle tracks. Choose MKV to keep bitmap "
    "subtitles and original styling, or turn off Keep subtitles to strip them.";
constexpr const char* systemCountUnavailable =
    "Subtitle preservation is unavailable for this source container. Turn off Keep subtitles to "
    "export without them.";

using platform::lowercaseExtension;

std::exception_ptr mediaError(std::string message) {
    return std::make_exception_ptr(FFmpegMediaError(message));
}

} // namespace

MuxStream::MuxStream() : pipe_(ffshim_pipe_create(control_.pointer())) {
    if (pipe_ == nullptr) {
        throw platform::PlatformError(platform::PlatformError::Code::coderReadCorrupt);
    }
}

MuxStream::~MuxStream() {
    ffshim_pipe_destroy(pipe_);
}

void MuxStream::stop() const {
    control_.cancel();
    ffshim_pipe_close(pipe_);
}

std::exception_ptr MuxStream::failure() const {
    const std::lock_guard held(lock_);
    return failure_;
}

void MuxStream::recordFirstFailure(std::exception_ptr error) {
    const std::lock_guard held(lock_);
    if (!failure_) {
        failure_ = std::move(error);
    }
}

void MuxStream::replaceFailure(std::exception_ptr error) {
    const std::lock_guard held(lock_);
    failure_ = std::move(error);
}

SegmentedVideoWriter::SegmentedVideoWriter(std::filesystem::path destination,
                                           std::optional<std::filesystem::path> source,
                                           VideoTrimRange range, double frameRate)
    : stream_(std::make_shared<MuxStream>()) {
    worker_ = std::thread([this, stream = stream_, destination = std::move(destination),
                           source = std::move(source), range, frameRate] {
        // An extension without a muxer is refused by the remux.
        const std::string extension = lowercaseExtension(destination);
        const int result = ffshim_pipe_remux(
            stream->pipe(), destination.c_str(), ffshim_muxer_for_extension(extension.c_str()),
            source ? source->c_str() : nullptr, range.startSeconds, range.endSeconds, frameRate);
        if (result == FFSHIM_PIPE_CANCELLED) {
            outcome_ = std::make_exception_ptr(platform::CancellationError());
        } else if (result < 0) {
            const std::string_view prefix =
                result == FFSHIM_UNREPRESENTABLE ? trimCuesPrefix : writeFailurePrefix;
            outcome_ = mediaError(ffmpegErrorMessage(result, prefix));
            stream->replaceFailure(outcome_);
        }
    });
}

SegmentedVideoWriter::~SegmentedVideoWriter() {
    if (worker_.joinable()) {
        stream_->stop();
        worker_.join();
    }
}

void SegmentedVideoWriter::join() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

void SegmentedVideoWriter::appendSegment(std::span<const std::uint8_t> segment) {
    // The pipe is a byte stream: a segment above one write's limit goes in
    // pieces rather than failing the export.
    while (true) {
        const auto length =
            std::min<std::int64_t>(static_cast<std::int64_t>(segment.size()), FFSHIM_PIPE_LIMIT);
        const int result = ffshim_pipe_write(stream_->pipe(), segment.data(), length);
        if (result < 0) {
            if (result != FFSHIM_PIPE_CANCELLED) {
                stream_->recordFirstFailure(
                    mediaError(ffmpegErrorMessage(result, writeFailurePrefix)));
            }
            stream_->stop();
            return;
        }
        segment = segment.subspan(static_cast<std::size_t>(length));
        if (segment.empty()) {
            return;
        }
    }
}

void SegmentedVideoWriter::finish(const std::stop_token& token) {
    {
        // Installed before the pipe closes, so that a stop that came first
        // is never taken for the end of a short stream.
        const std::stop_callback onStop(token, [stream = stream_] { stream->stop(); });
        ffshim_pipe_close(stream_->pipe());
        join();
    }
    if (outcome_) {
        std::rethrow_exception(outcome_);
    }
}

std::exception_ptr SegmentedVideoWriter::cancel() {
    stream_->stop();
    join();
    return stream_->failure();
}

int SegmentedVideoWriter::prepareSubtitles(const VideoExportJob& job,
                                           const std::stop_token& token) {
    const VideoExportSettings& settings = job.settings();
    const std::filesystem::path& source = job.asset().sourceURL;
    static constexpr std::array<std::string_view, 4> ffmpegCounted{"mkv", "mp4", "mov", "m4v"};
    const std::string extension = lowercaseExtension(source);
    if (std::find(ffmpegCounted.begin(), ffmpegCounted.end(), extension) == ffmpegCounted.end()) {
        std::size_t count = 0;
        for (const auto type : {platform::MediaType::subtitle, platform::MediaType::text,
                                platform::MediaType::closedCaption}) {
            count += platform::loadTrackCount(source, type, token);
        }
        if (count > 0 && settings.preserveSubtitles) {
            throw FFmpegMediaError(systemCountUnavailable);
        }
        return static_cast<int>(count);
    }
    const char* format = nullptr;
    if (settings.preserveSubtitles && settings.mode != VideoExportMode::passthrough) {
        format = ffshim_muxer_for_extension(settings.outputExtension(source).c_str());
    }
    FFmpegCancellation cancellation;
    int result = 0;
    {
        const std::stop_callback onStop(token, [&cancellation] { cancellation.cancel(); });
        result = ffshim_probe_subtitles(source.c_str(), format, cancellation.pointer());
    }
    platform::checkCancellation(token);
    if (result == FFSHIM_UNREPRESENTABLE) {
        throw FFmpegMediaError(probeUnrepresentable);
    }
    checkBridgeResult(result, "Could not prepare subtitle tracks", token);
    return result;
}

} // namespace corvane
