#pragma once

#include "CorvaneKit/platform/foundation/Uuid.h"
#include "CorvaneKit/video/ImportedVideoAsset.h"
#include "CorvaneKit/video/VideoExportSettings.h"
#include "CorvaneKit/video/VideoTrimRange.h"

#include <filesystem>
#include <optional>

namespace corvane {

// One planned export. Identified by `id`; it has no equality. The settings are always a
// normalised copy, so a job never holds an invalid combination and later changes to the
// caller's settings never reach it.
class VideoExportJob {
public:
    // `id` defaults to the asset's; the trim range is stored as given, not clamped.
    VideoExportJob(std::optional<platform::Uuid> id, ImportedVideoAsset asset,
                   std::filesystem::path destinationURL, VideoTrimRange trimRange,
                   const VideoExportSettings& settings);

    const platform::Uuid& id() const noexcept { return id_; }
    const ImportedVideoAsset& asset() const noexcept { return asset_; }
    // The planned output file.
    const std::filesystem::path& destinationURL() const noexcept { return destinationURL_; }
    // The part to export; 0 to the duration for an untrimmed video.
    const VideoTrimRange& trimRange() const noexcept { return trimRange_; }
    const VideoExportSettings& settings() const noexcept { return settings_; }

private:
    platform::Uuid id_;
    ImportedVideoAsset asset_;
    std::filesystem::path destinationURL_;
    VideoTrimRange trimRange_;
    VideoExportSettings settings_;
};

} // namespace corvane
