#pragma once

#include "CorvaneKit/video/VideoExportSettings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

class AppModel;
class VideoExportBatch;

// The video export controls. Each is ignored while videos export or a batch
// is being planned (that batch already holds its copy of the settings);
// otherwise it stores the settings, saved even when nothing changed, and
// puts the record of the last video batch back to its start: no tile may
// keep claiming a result made with other settings.
class VideoExportControls {
public:
    VideoExportControls(AppModel& model, const VideoExportBatch& batch);

    void setMode(VideoExportMode mode);
    void setResolution(VideoExportResolution resolution);
    void setBitrate(std::optional<std::int64_t> bitsPerSecond);
    void setOutputContainer(VideoOutputContainer container);
    void setMetadataKeyIncluded(const std::string& key, bool included);
    void setTrackIncluded(const std::string& key, bool included);
    void setPreserveSubtitles(bool preserve);

private:
    bool locked() const;
    void store(VideoExportSettings settings);
    void change(const std::function<void(VideoExportSettings&)>& edit);
    void resetBatch();

    AppModel& model_;
    const VideoExportBatch& batch_;
};

} // namespace corvane
