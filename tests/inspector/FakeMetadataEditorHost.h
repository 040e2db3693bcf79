/*
 * Stands in for the video metadata editor's host. The getters return public fields that the test
 * fills in. The three setters all go through one private helper, which records each request before
 * deciding whether to apply it. load and changeSettings replace state wholesale and emit the
 * matching signal, so editor widgets refresh just as they would from the real model.
 */
#pragma once

// A metadata editor host whose tags, tracks, load state and settings the test sets, and
// which logs the editor's writes. Like the model, it ignores writes while "exporting".

#include "Corvane/inspector/VideoMetadataEditorHost.h"

#include <string>
#include <vector>

namespace corvane::inspectortest {

class FakeMetadataEditorHost final : public VideoMetadataEditorHost {
public:
    std::vector<VideoMetadataEntry> entries;
    std::vector<VideoMetadataEntry> tracks;
    bool loading = false;
    std::optional<QString> error;
    std::optional<QString> videoName = QStringLiteral("clip.mkv");
    VideoExportSettings settings;
    bool exporting = false;
    // Each entry is the request's name plus " on" or " off". Entries are recorded even while
    // exporting, so a test can see that a write was attempted and then dropped.
    std::vector<std::string> writes; // "tag audio 1\ntitle off", "track audio 2 off", ...

    const std::vector<VideoMetadataEntry>& metadataEntries() const override { return entries; }
    const std::vector<VideoMetadataEntry>& mediaTracks() const override { return tracks; }
    bool metadataLoading() const override { return loading; }
    std::optional<QString> metadataError() const override { return error; }
    std::optional<QString> selectedVideoName() const override { return videoName; }
    const VideoExportSettings& videoExportSettings() const override { return settings; }
    bool isExportingVideos() const override { return exporting; }

    void setMetadataKeyIncluded(const std::string& key, bool included) override {
        // Including a key erases it from the excluded set, and excluding inserts it, so repeating
        // the same call leaves the set unchanged.
        write("tag " + key, included, [&] { include(settings.excludedMetadata, key, included); });
    }
    void setTrackIncluded(const std::string& scope, bool included) override {
        write("track " + scope, included,
              [&] { include(settings.excludedTracks, scope, included); });
    }
    void setPreserveSubtitles(bool preserve) override {
        write("subtitles", preserve, [&] { settings.preserveSubtitles = preserve; });
    }

    // A finished load of these tags and tracks.
    void load(std::vector<VideoMetadataEntry> tags, std::vector<VideoMetadataEntry> streams) {
        entries = std::move(tags);
        tracks = std::move(streams);
        loading = false;
        // Any earlier error is cleared, so a finished load never shows a stale failure next to
        // fresh entries.
        error.reset();
        // The signal is emitted only after every field is set, so listeners read a consistent
        // state.
        Q_EMIT metadataStateChanged();
    }
    void changeSettings(const VideoExportSettings& changed) {
        settings = changed;
        Q_EMIT videoExportSettingsChanged();
    }

private:
    // The change runs only when not exporting. The settings signal fires only after a change, so a
    // dropped write emits nothing.
    template <typename Change> void write(const std::string& what, bool on, Change change) {
        writes.push_back(what + (on ? " on" : " off"));
        if (exporting) {
            return;
        }
        change();
        Q_EMIT videoExportSettingsChanged();
    }
    static void include(std::set<std::string>& excluded, const std::string& key, bool included) {
        if (included) {
            excluded.erase(key);
        } else {
            excluded.insert(key);
        }
    }
};

} // namespace corvane::inspectortest
