/*
 * Turns each user edit of the video export settings into a new settings value in the model, unless
 * a batch is running. Setters that replace a whole field rebuild VideoExportSettings through its
 * constructor and pass it to store(). The set-valued and boolean fields are edited in place
 * through change(). Both paths then call resetBatch().
 */
#include "Corvane/model/VideoExportControls.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/model/VideoExportBatch.h"
#include "Corvane/platform/MainThread.h"

#include <algorithm>
#include <set>

namespace corvane {

VideoExportControls::VideoExportControls(AppModel& model, const VideoExportBatch& batch)
    : model_(model), batch_(batch) {}

// True while the batch is preparing or exporting; every setter checks it first and then leaves the
// model untouched.
bool VideoExportControls::locked() const {
    return batch_.isRunning();
}

void VideoExportControls::store(VideoExportSettings settings) {
    model_.setVideoExportSettings(std::move(settings));
    resetBatch();
}

void VideoExportControls::change(const std::function<void(VideoExportSettings&)>& edit) {
    model_.mutateVideoExportSettings(edit);
    resetBatch();
}

// Walks every imported video asset, not only those of the last batch, so each tile reads ready
// afterwards; timing and progress are emptied with default-constructed values.
void VideoExportControls::resetBatch() {
    model_.setVideoBatchTiming({});
    for (const ImportedVideoAsset& video : model_.videoAssets()) {
        model_.setVideoItemState(video.id, LibraryItemState::ready());
    }
    model_.setVideoProgress({});
}

void VideoExportControls::setMode(VideoExportMode mode) {
    platform::assertMainThread();
    if (locked()) {
        return;
    }
    const VideoExportSettings& current = model_.videoExportSettings();
    // The constructor turns a resolution the new mode does not offer into
    // the original size, and drops what the mode cannot use.
    store(VideoExportSettings(mode, current.resolution, current.videoBitrate,
                              current.outputContainer, current.excludedMetadata,
                              current.excludedTracks, current.preserveSubtitles));
}

void VideoExportControls::setResolution(VideoExportResolution resolution) {
    platform::assertMainThread();
    const VideoExportSettings& current = model_.videoExportSettings();
    const auto offered = current.allowedResolutions();
    // A resolution missing from allowedResolutions() for the current mode is dropped, not mapped:
    // asking for one the mode lacks leaves both the settings and the batch record as they were.
    if (locked() || std::find(offered.begin(), offered.end(), resolution) == offered.end()) {
        return;
    }
    store(VideoExportSettings(current.mode, resolution, current.videoBitrate,
                              current.outputContainer, current.excludedMetadata,
                              current.excludedTracks, current.preserveSubtitles));
}

void VideoExportControls::setBitrate(std::optional<std::int64_t> bitsPerSecond) {
    platform::assertMainThread();
    const VideoExportSettings& current = model_.videoExportSettings();
    // A bitrate only matters when the settings re-encode, so otherwise the call does nothing;
    // std::nullopt is passed through as given.
    if (locked() || !current.isReencoding()) {
        return;
    }
    store(VideoExportSettings(current.mode, current.resolution, bitsPerSecond,
                              current.outputContainer, current.excludedMetadata,
                              current.excludedTracks, current.preserveSubtitles));
}

void VideoExportControls::setOutputContainer(VideoOutputContainer container) {
    platform::assertMainThread();
    if (locked()) {
        return;
    }
    const VideoExportSettings& current = model_.videoExportSettings();
    store(VideoExportSettings(current.mode, current.resolution, current.videoBitrate, container,
                              current.excludedMetadata, current.excludedTracks,
                              current.preserveSubtitles));
}

namespace {

// A set keeps each key once, so including an absent key or excluding an already excluded one
// changes nothing, though the caller still saves and resets the batch.
void includeKey(std::set<std::string>& excluded, const std::string& key, bool included) {
    if (included) {
        excluded.erase(key);
    } else {
        excluded.insert(key);
    }
}

} // namespace

// The settings hold only exclusions, so including a key means erasing it from excludedMetadata.
void VideoExportControls::setMetadataKeyIncluded(const std::string& key, bool included) {
    platform::assertMainThread();
    if (locked()) {
        return;
    }
    change([&](VideoExportSettings& settings) {
        includeKey(settings.excludedMetadata, key, included);
    });
}

void VideoExportControls::setTrackIncluded(const std::string& key, bool included) {
    platform::assertMainThread();
    if (locked()) {
        return;
    }
    change([&](VideoExportSettings& settings) {
        includeKey(settings.excludedTracks, key, included);
    });
}

void VideoExportControls::setPreserveSubtitles(bool preserve) {
    platform::assertMainThread();
    if (locked()) {
        return;
    }
    // Edited in place through change() rather than rebuilt, so every other field keeps its stored
    // value.
    change([&](VideoExportSettings& settings) { settings.preserveSubtitles = preserve; });
}

} // namespace corvane
