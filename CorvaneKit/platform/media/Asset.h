#pragma once

#include "CorvaneKit/platform/media/AffineTransform.h"
#include "CorvaneKit/platform/media/FormatDescription.h"
#include "CorvaneKit/platform/media/MediaTime.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <vector>

namespace corvane::platform {

// One track of an asset, as the media engine describes it.
struct AssetTrack {
    // Identifies the track within its asset (the container's stream number).
    std::int32_t trackID = -1;
    MediaType mediaType = MediaType::video;
    // Video: the stored picture size with the pixel aspect ratio applied, so
    // an anamorphic 352x288 12:11 track is 384x288; 0 x 0 for audio.
    Size naturalSize;
    // Video: the display matrix of the track (identity without one).
    AffineTransform preferredTransform;
    // Frames per second: frames over the track's duration, so a variable-rate
    // clip reports its average; 0 when unknown and for audio.
    float nominalFrameRate = 0;
    // The track's sample description: for video the codec's four-character
    // code (first character in the most significant byte), the stored size
    // and the colour tags the track specifies; for audio the codec code, the
    // stream description and the channel layout when known.
    std::vector<FormatDescription> formatDescriptions;

    bool operator==(const AssetTrack&) const = default;
};

// A media file the media engine can read: the QuickTime/MP4 family ("mov",
// "mp4", "m4a", "3gp", "3g2", "mj2"), recognised by content whatever the
// file is named, opened as a local file only. Everything is read once by
// load(); an asset is immutable afterwards and may be shared between threads.
class Asset {
public:
    // Opens and probes the file. Blocks; call it on a worker thread. Throws
    // platform::CancellationError when `token` is stopped (a probe in progress
    // gives up at once), PlatformError fileReadCorruptFile for a file that is
    // not in a readable container and fileReadUnknown for any other failure
    // (missing file, no permission, read error).
    static std::shared_ptr<const Asset> load(const std::filesystem::path& url,
                                             std::stop_token token);

    // load() from the container's header alone, without decoding anything:
    // the tracks, their codecs and the duration as the header gives them.
    // A video track's natural size and frame rate may be missing or less
    // exact than load()'s. Enough to copy the file's packets as they are.
    static std::shared_ptr<const Asset> loadHeader(const std::filesystem::path& url,
                                                   std::stop_token token);

    const std::filesystem::path& url() const { return url_; }

    // From the first presented time of the file (time 0 on every time the
    // engine reports) to the end of its last frame or sample; indefinite when
    // the file gives no length.
    MediaTime duration() const { return duration_; }

    // The tracks of that kind. Video: the main picture first (never cover art
    // nor an auxiliary alpha or depth picture), the others in file order.
    std::vector<AssetTrack> tracks(MediaType mediaType) const;

    struct Key; // restricts construction to the loaders
    Asset(const Key& key, std::filesystem::path url, MediaTime duration,
          std::vector<AssetTrack> tracks);

private:
    std::filesystem::path url_;
    MediaTime duration_;
    std::vector<AssetTrack> tracks_;
};

} // namespace corvane::platform
