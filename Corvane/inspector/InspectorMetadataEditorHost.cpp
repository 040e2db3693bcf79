/*
 * Adapts the model and the video metadata loader to the VideoMetadataEditorHost interface. Getters
 * read the loader's current state or the model, and setters forward straight to the model. The
 * constructor relays both objects' change signals as the host's own, so an editor watching the
 * host learns whenever a value it reads may have changed. The host keeps references to the model
 * and the loader, so both must outlive it.
 */
#include "Corvane/inspector/InspectorMetadataEditorHost.h"

#include "Corvane/inspector/VideoMetadataLoader.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/ui/TextFormatting.h"

namespace corvane {

InspectorMetadataEditorHost::InspectorMetadataEditorHost(AppModel& model,
                                                         VideoMetadataLoader& loader,
                                                         QObject* parent)
    : VideoMetadataEditorHost(parent), model_(model), loader_(loader) {
    connect(&loader_, &VideoMetadataLoader::stateChanged, this,
            &VideoMetadataEditorHost::metadataStateChanged);
    connect(&model_, &AppModel::videoExportSettingsChanged, this,
            &VideoMetadataEditorHost::videoExportSettingsChanged);
    connect(&model_, &AppModel::isExportingVideosChanged, this,
            &VideoMetadataEditorHost::isExportingVideosChanged);
    // A change to the video list and a change to the selection can each change the selected video,
    // so either one re-announces it.
    for (auto signal : {&AppModel::videoAssetsChanged, &AppModel::selectedVideoIDsChanged}) {
        connect(&model_, signal, this, &VideoMetadataEditorHost::selectedVideoChanged);
    }
}

const std::vector<VideoMetadataEntry>& InspectorMetadataEditorHost::metadataEntries() const {
    // Returns a reference into the loader's state, read again on each call.
    return loader_.state().metadataEntries;
}

const std::vector<VideoMetadataEntry>& InspectorMetadataEditorHost::mediaTracks() const {
    return loader_.state().mediaTracks;
}

bool InspectorMetadataEditorHost::metadataLoading() const {
    return loader_.state().metadataLoading;
}

// With no error this gives nullopt; otherwise the message is copied into a QString.
std::optional<QString> InspectorMetadataEditorHost::metadataError() const {
    const auto& error = loader_.state().metadataError;
    if (!error) {
        return std::nullopt;
    }
    return QString::fromStdString(*error);
}

std::optional<QString> InspectorMetadataEditorHost::selectedVideoName() const {
    // With no selected video this gives nullopt; otherwise it gives displayName of the video's
    // source URL.
    const auto video = model_.selectedVideo();
    if (!video) {
        return std::nullopt;
    }
    return displayName(video->sourceURL);
}

const VideoExportSettings& InspectorMetadataEditorHost::videoExportSettings() const {
    return model_.videoExportSettings();
}

bool InspectorMetadataEditorHost::isExportingVideos() const {
    return model_.isExportingVideos();
}

void InspectorMetadataEditorHost::setMetadataKeyIncluded(const std::string& key, bool included) {
    model_.setMetadataKeyIncluded(key, included);
}

void InspectorMetadataEditorHost::setTrackIncluded(const std::string& scope, bool included) {
    model_.setTrackIncluded(scope, included);
}

void InspectorMetadataEditorHost::setPreserveSubtitles(bool preserve) {
    model_.setPreserveSubtitles(preserve);
}

} // namespace corvane
