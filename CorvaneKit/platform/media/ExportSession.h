#pragma once

#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/platform/foundation/FileIdentity.h"
#include "CorvaneKit/platform/media/Asset.h"
#include "CorvaneKit/platform/media/MediaTime.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// The ways an export session can write an asset.
//
// Passthrough copies every track the container can hold, without decoding:
// the copy starts at the video key frame before the range's start, and the
// frames before the picture shown at the start are kept only to decode from
// (an edit list makes players begin exactly on that picture, which is output
// time 0).
//
// The other presets re-encode the first video track to H.264 (libx264, 8-bit
// 4:2:0) or HEVC (libx265) and the first audio track to AAC-LC, at the
// source's size or fitted into the preset's box (turned for a portrait
// picture), never enlarged, both sides even. The display rotation is kept as
// the track's matrix. Average bitrates follow the picture: 0.16 (H.264) or
// 0.10 (HEVC) bits per pixel and frame, at least 500 kbit/s; AAC gets 96
// kbit/s per channel, at most 512 kbit/s, at the source's rate up to 48 kHz.
// 10-bit and HDR: an HEVC preset keeps 10 bits (Main10) and the colour tags
// of a source that is HDR (PQ or HLG), HEVC or ProRes; H.264 is always 8-bit,
// and an HDR source fails with H.264 rather than playing washed out.
namespace exportpreset {
inline constexpr std::string_view passthrough = "ExportPresetPassthrough";
inline constexpr std::string_view highestQuality = "ExportPresetHighestQuality";
inline constexpr std::string_view h264_1280x720 = "ExportPreset1280x720";
inline constexpr std::string_view h264_1920x1080 = "ExportPreset1920x1080";
inline constexpr std::string_view h264_3840x2160 = "ExportPreset3840x2160";
inline constexpr std::string_view hevcHighestQuality = "ExportPresetHEVCHighestQuality";
inline constexpr std::string_view hevc1920x1080 = "ExportPresetHEVC1920x1080";
inline constexpr std::string_view hevc3840x2160 = "ExportPresetHEVC3840x2160";
} // namespace exportpreset

// The file types a session writes, by their type identifiers.
namespace exportfiletype {
inline constexpr std::string_view quickTimeMovie = "com.apple.quicktime-movie";
inline constexpr std::string_view mpeg4 = "public.mpeg-4";
inline constexpr std::string_view appleM4V = "com.apple.m4v-video";
} // namespace exportfiletype

// Writes one asset into one new file with a preset: set the output URL, file
// type and options, then export. A passthrough copies every track the
// container can hold and leaves out the others (droppedTracks). The file is
// created exclusively (never replacing anything, never through a symbolic
// link) and removed again when the export fails or is cancelled; whatever
// else is at the name (a file that was there first and made the creation
// fail) is left alone.
//
// Threads: the setters and export from one thread; cancelExport, status and
// error from any thread at any time.
class ExportSession {
public:
    enum class Status {
        unknown = 0,
        waiting = 1,
        exporting = 2,
        completed = 3,
        failed = 4,
        cancelled = 5
    };
    using ProgressHandler = std::function<void(double fraction)>;

    // A session for the asset, or null when the preset is unknown or the
    // asset has no video track. Never throws but std::bad_alloc.
    static std::unique_ptr<ExportSession> create(std::shared_ptr<const Asset> asset,
                                                 std::string_view presetName);

    ~ExportSession();
    ExportSession(const ExportSession&) = delete;
    ExportSession& operator=(const ExportSession&) = delete;

    const std::string& presetName() const { return preset_; }

    // The file types (exportfiletype) whose muxer takes the codecs of the
    // asset's video and audio tracks as this preset writes them, in the
    // order QuickTime, MPEG-4, M4V. Reads the file's stream list; throws
    // PlatformError fileReadUnknown when it cannot, CancellationError.
    std::vector<std::string> compatibleFileTypes(const std::stop_token& token) const;

    // The part of the asset to write, on its clock (0 is its first presented
    // time); the whole asset by default.
    void setTimeRange(MediaTime start, MediaTime duration);
    // Fast start: the index before the media. Only re-encoding presets write
    // it; a passthrough ignores it.
    void setShouldOptimizeForNetworkUse(bool optimize);
    void setOutputURL(std::filesystem::path url);
    // One of exportfiletype; it picks the muxer (QuickTime for
    // quickTimeMovie, MPEG-4 otherwise).
    void setOutputFileType(std::string fileType);
    // Told the share written, from 0 to 1, on the exporting thread.
    void setProgressHandler(ProgressHandler handler);
    // The tags and chapters a passthrough writes in place of the source's own
    // (the metadata merge's, so that no second copy is needed). Used only
    // when the passthrough keeps every track; one that leaves out a track
    // the container cannot hold writes the source's.
    void setCarriedMetadata(ffshim_carried_metadata carried);

    // Writes the file and returns the final status: completed, failed (see
    // error()) or cancelled (after cancelExport or a stop on token). Blocks.
    Status exportAndWait(std::stop_token token);

    // Stops an export in progress, or makes the next one end cancelled.
    void cancelExport() noexcept;

    // The labels ("data 1") of the tracks a passthrough into the output file
    // type leaves out because the container cannot hold them, as
    // droppedTracks will list them. The file's stream list is read once per
    // file type: the passthrough takes this answer rather than reading it
    // again. Returns 0 with `labels` set, or FFmpeg's code when the list
    // cannot be read.
    int tracksPassthroughLeavesOut(std::vector<std::string>& labels);

    // The labels ("data 1") of the tracks a completed passthrough left out
    // because the container cannot hold them (a timecode track in MPEG-4).
    const std::vector<std::string>& droppedTracks() const { return droppedTracks_; }
    // After a passthrough: the source's moving picture as the copy found it
    // announced (see ffshim_remux_exact).
    const ffshim_announced_span& announcedSourceSpan() const { return sourceSpan_; }

    Status status() const { return status_.load(); }
    // Why the export failed: FFmpegMediaError-like texts come as
    // PlatformError or std::runtime_error subclasses of the writer, and
    // std::system_error for file-system failures such as a full disk.
    std::exception_ptr error() const;

    struct Key; // restricts construction to create()
    ExportSession(const Key& key, std::shared_ptr<const Asset> asset, std::string preset);

private:
    void runPassthrough(const std::stop_token& token);
    void runEncode(const std::stop_token& token);
    void fail(std::exception_ptr error);

    std::shared_ptr<const Asset> asset_;
    std::string preset_;
    MediaTime start_ = MediaTime::zero();
    MediaTime duration_ = MediaTime::positiveInfinity();
    bool optimizeForNetworkUse_ = false;
    std::filesystem::path outputURL_;
    std::string fileType_;
    ProgressHandler progress_;
    std::optional<ffshim_carried_metadata> carried_;
    // tracksPassthroughLeavesOut's answer for fileType_, once read.
    std::optional<std::vector<std::string>> leftOut_;

    // The file the export finished, when it did; removed should a stop come
    // after.
    HeldFile written_;
    std::vector<std::string> droppedTracks_;
    ffshim_announced_span sourceSpan_;
    std::atomic<Status> status_{Status::unknown};
    std::stop_source cancel_;
    mutable std::mutex errorLock_;
    std::exception_ptr error_; // under errorLock_
};

} // namespace corvane::platform
