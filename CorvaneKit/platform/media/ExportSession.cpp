/*
 * Runs one export of an asset. create checks the preset name and the asset's video before building
 * a session, and the setters only store options. compatibleFileTypes opens the file's header to
 * learn the codecs a preset would write and asks each candidate muxer whether it takes them.
 * exportAndWait resets per-run state and runs either the passthrough or the re-encoding path. It
 * maps the outcome to a status and removes the file this run finished unless the run completed.
 * Cancellation flows from the caller's token into cancel_, and from there into ffshim cancel flags
 * through stop callbacks.
 */
#include "CorvaneKit/platform/media/ExportSession.h"

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim_metadata.h"
#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"
#include "CorvaneKit/platform/media/ExportSessionSupport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

namespace corvane::platform {
namespace {

// create accepts only these preset names.
constexpr std::array<std::string_view, 8> knownPresets{
    exportpreset::passthrough,    exportpreset::highestQuality, exportpreset::h264_1280x720,
    exportpreset::h264_1920x1080, exportpreset::h264_3840x2160, exportpreset::hevcHighestQuality,
    exportpreset::hevc1920x1080,  exportpreset::hevc3840x2160};

// Candidates in the order they are offered, each with the muxer that writes it.
constexpr std::array<std::pair<std::string_view, const char*>, 3> fileTypeMuxers{{
    {exportfiletype::quickTimeMovie, "mov"},
    {exportfiletype::mpeg4, "mp4"},
    {exportfiletype::appleM4V, "mp4"},
}};

struct FlagFree {
    void operator()(ffshim_cancel_flag* flag) const noexcept { ffshim_free(flag); }
};
using FlagPtr = std::unique_ptr<ffshim_cancel_flag, FlagFree>;

// Excludes streams marked as attached pictures (cover art), which are not moving video.
bool isMovingVideo(const AVStream& stream) {
    return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
}

// The codecs the preset writes: the source's own for a passthrough, else the
// preset's video codec and AAC.
std::vector<AVCodecID> writtenCodecs(const AVFormatContext& input, std::string_view preset) {
    std::vector<AVCodecID> codecs;
    if (preset == exportpreset::passthrough) {
        // A passthrough lists the codec of every moving video and audio stream, so repeats are
        // possible.
        for (unsigned index = 0; index < input.nb_streams; ++index) {
            const AVStream& stream = *input.streams[index];
            if (isMovingVideo(stream) || stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                codecs.push_back(stream.codecpar->codec_id);
            }
        }
        return codecs;
    }
    codecs.push_back(exportsession::isHEVCPreset(preset) ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    // AAC is added once, when any audio stream exists.
    for (unsigned index = 0; index < input.nb_streams; ++index) {
        if (input.streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            codecs.push_back(AV_CODEC_ID_AAC);
            break;
        }
    }
    return codecs;
}

bool muxerTakes(const char* muxer, const std::vector<AVCodecID>& codecs) {
    const AVOutputFormat* format = av_guess_format(muxer, nullptr, nullptr);
    // avformat_query_codec answers 1 when the muxer can hold the codec. An unknown muxer name
    // gives false, and an empty codec list gives true.
    return format != nullptr && std::all_of(codecs.begin(), codecs.end(), [format](AVCodecID id) {
               return avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) == 1;
           });
}

// The muxer a passthrough writes the file type with: QuickTime's for a movie,
// else MPEG-4's.
const char* passthroughMuxer(std::string_view fileType) {
    return fileType == exportfiletype::quickTimeMovie ? "mov" : "mp4";
}

// opaque is the session's progress_ member; an empty handler is skipped.
void reportCopied(void* opaque, double fraction) {
    const auto* handler = static_cast<const ExportSession::ProgressHandler*>(opaque);
    if (*handler) {
        (*handler)(fraction);
    }
}

} // namespace

// Defined only here, so only this file can make a Key and call the public constructor.
struct ExportSession::Key {};

ExportSession::ExportSession(const Key& /*key*/, std::shared_ptr<const Asset> asset,
                             std::string preset)
    : asset_(std::move(asset)), preset_(std::move(preset)) {}

ExportSession::~ExportSession() = default;

std::unique_ptr<ExportSession> ExportSession::create(std::shared_ptr<const Asset> asset,
                                                     std::string_view presetName) {
    // Null for a null asset, an asset with no video track, or an unknown preset name.
    if (!asset || asset->tracks(MediaType::video).empty() ||
        std::find(knownPresets.begin(), knownPresets.end(), presetName) == knownPresets.end()) {
        return nullptr;
    }
    return std::make_unique<ExportSession>(Key{}, std::move(asset), std::string(presetName));
}

std::vector<std::string> ExportSession::compatibleFileTypes(const std::stop_token& token) const {
    checkCancellation(token);
    const FlagPtr flag(ffshim_cancel_flag_create());
    if (!flag) {
        throw PlatformError(PlatformError::Code::fileReadUnknown);
    }
    ffshim::InputContextPtr input;
    int code = 0;
    {
        // The callback lives only in this block, so it is gone before the flag, declared earlier,
        // is freed.
        const std::stop_callback stop(token, [raw = flag.get()] { ffshim_cancel_flag_set(raw); });
        AVFormatContext* raw = nullptr;
        // The codecs are in the header.
        code = ffshim_open_header(asset_->url().c_str(), &raw, flag.get(),
                                  FFSHIM_CONTAINERS_QUICKTIME);
        input.reset(raw);
    }
    // Cancellation is checked before the open's code, so a stop that broke the open throws
    // CancellationError.
    checkCancellation(token);
    if (code < 0) {
        throw PlatformError(PlatformError::Code::fileReadUnknown);
    }
    const std::vector<AVCodecID> codecs = writtenCodecs(*input, preset_);
    std::vector<std::string> types;
    // MPEG-4 and M4V share the "mp4" muxer, so they appear together or not at all.
    for (const auto& [type, muxer] : fileTypeMuxers) {
        if (muxerTakes(muxer, codecs)) {
            types.emplace_back(type);
        }
    }
    return types;
}

void ExportSession::setTimeRange(MediaTime start, MediaTime duration) {
    start_ = start;
    duration_ = duration;
}

void ExportSession::setShouldOptimizeForNetworkUse(bool optimize) {
    optimizeForNetworkUse_ = optimize;
}

void ExportSession::setOutputURL(std::filesystem::path url) {
    outputURL_ = std::move(url);
}

void ExportSession::setOutputFileType(std::string fileType) {
    // The left-out tracks depend on the muxer, so a different file type drops the cached answer;
    // setting the same type keeps it.
    if (fileType != fileType_) {
        leftOut_.reset();
    }
    fileType_ = std::move(fileType);
}

void ExportSession::setProgressHandler(ProgressHandler handler) {
    progress_ = std::move(handler);
}

void ExportSession::setCarriedMetadata(ffshim_carried_metadata carried) {
    carried_ = std::move(carried);
}

void ExportSession::cancelExport() noexcept {
    cancel_.request_stop();
}

std::exception_ptr ExportSession::error() const {
    const std::lock_guard held(errorLock_);
    return error_;
}

// error_ and status_ are set together under the lock.
void ExportSession::fail(std::exception_ptr error) {
    const std::lock_guard held(errorLock_);
    error_ = std::move(error);
    status_ = Status::failed;
}

ExportSession::Status ExportSession::exportAndWait(std::stop_token token) {
    // Folds the caller's token into cancel_, so one token covers both cancelExport and the
    // caller's stop for the whole call.
    const std::stop_callback forward(token, [this] { cancel_.request_stop(); });
    const std::stop_token stop = cancel_.get_token();
    if (stop.stop_requested()) {
        status_ = Status::cancelled;
        return status_;
    }
    status_ = Status::exporting;
    // Per-run results are cleared so a failed run does not show an earlier run's file, dropped
    // tracks or span.
    written_ = HeldFile();
    droppedTracks_.clear();
    sourceSpan_ = ffshim_announced_span();
    try {
        // A missing output URL or file type ends the run as failed with fileWriteUnknown.
        if (outputURL_.empty() || fileType_.empty()) {
            throw PlatformError(PlatformError::Code::fileWriteUnknown);
        }
        if (preset_ == exportpreset::passthrough) {
            runPassthrough(stop);
        } else {
            runEncode(stop);
        }
        // A stop that arrives after the writer finished still ends the run as cancelled, and the
        // file is removed below.
        status_ = stop.stop_requested() ? Status::cancelled : Status::completed;
    } catch (const CancellationError&) {
        status_ = Status::cancelled;
    } catch (...) {
        fail(std::current_exception());
        // The error stays recorded, but a failure that comes with a stop reports cancelled.
        if (stop.stop_requested()) {
            status_ = Status::cancelled;
        }
    }
    // A writer that failed removed its own partial file; one that finished
    // before the stop leaves its file here. Nothing else at the name is ours.
    if (status_ != Status::completed) {
        written_.removeAt(outputURL_);
    }
    // Cleared so a later run cannot remove this run's file.
    written_ = HeldFile();
    return status_;
}

int ExportSession::tracksPassthroughLeavesOut(std::vector<std::string>& labels) {
    // Only a successful read is cached; after an error the next call reads again.
    if (!leftOut_) {
        std::vector<std::string> read;
        const int code =
            ffshim_refused_tracks(asset_->url().c_str(), passthroughMuxer(fileType_), &read);
        if (code < 0) {
            return code;
        }
        leftOut_ = std::move(read);
    }
    labels = *leftOut_;
    return 0;
}

void ExportSession::runPassthrough(const std::stop_token& token) {
    const FlagPtr flag(ffshim_cancel_flag_create());
    if (!flag) {
        throw std::bad_alloc();
    }
    // A negative start is clamped to 0. With a numeric duration the end is measured from the
    // clamped start: start −1 s, duration 5 s gives [0, 5]. Otherwise the end is the asset's
    // duration, and a non-finite end becomes the largest double.
    const double start = std::max(start_.seconds(), 0.0);
    double end = duration_.isNumeric() ? start + duration_.seconds() : asset_->duration().seconds();
    if (!std::isfinite(end)) {
        end = std::numeric_limits<double>::max();
    }
    const char* muxer = passthroughMuxer(fileType_);
    std::vector<std::string> refused;
    int code = tracksPassthroughLeavesOut(refused);
    if (code < 0) {
        std::rethrow_exception(exportsession::errorForCode(code));
    }
    // The carried metadata is used only when no track is left out; otherwise the source's own is
    // written.
    const ffshim_carried_metadata* carried = carried_ && refused.empty() ? &*carried_ : nullptr;
    {
        const std::stop_callback stop(token, [raw = flag.get()] { ffshim_cancel_flag_set(raw); });
        // The time range's clock may have rounded the start by half its tick.
        const double rounding = start_.isNumeric() ? 0.5 / start_.timescale : 0.0;
        code = ffshim_remux_exact(asset_->url().c_str(), outputURL_.c_str(), muxer, true,
                                  flag.get(), &reportCopied, &progress_, nullptr, nullptr, start,
                                  end, carried, &sourceSpan_, rounding);
    }
    // Only a successful copy records the file, so exportAndWait removes nothing after a failed
    // one.
    if (code >= 0) {
        written_ = HeldFile::at(outputURL_);
        droppedTracks_ = std::move(refused);
    }
    // A stop is reported as cancellation before any remux error it caused.
    checkCancellation(token);
    if (code < 0) {
        std::rethrow_exception(exportsession::errorForCode(code));
    }
}

} // namespace corvane::platform
