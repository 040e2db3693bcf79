#pragma once

#include "Corvane/inspector/VideoMetadataEditorHost.h"

namespace corvane {

class AppModel;
class VideoMetadataLoader;

// The metadata sheet's host in the application: the tags and tracks the inspector's loader
// holds for the selected video, and the model's settings, selection and setters. GUI
// thread only; the model and the loader must outlive it.
class InspectorMetadataEditorHost final : public VideoMetadataEditorHost {
    Q_OBJECT

public:
    InspectorMetadataEditorHost(AppModel& model, VideoMetadataLoader& loader,
                                QObject* parent = nullptr);

    const std::vector<VideoMetadataEntry>& metadataEntries() const override;
    const std::vector<VideoMetadataEntry>& mediaTracks() const override;
    bool metadataLoading() const override;
    std::optional<QString> metadataError() const override;
    std::optional<QString> selectedVideoName() const override;
    const VideoExportSettings& videoExportSettings() const override;
    bool isExportingVideos() const override;
    void setMetadataKeyIncluded(const std::string& key, bool included) override;
    void setTrackIncluded(const std::string& scope, bool included) override;
    void setPreserveSubtitles(bool preserve) override;

private:
    AppModel& model_;
    VideoMetadataLoader& loader_;
};

} // namespace corvane
