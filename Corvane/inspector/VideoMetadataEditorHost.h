#pragma once

#include "CorvaneKit/video/VideoExportSettings.h"
#include "CorvaneKit/video/VideoMetadataEntry.h"

#include <QObject>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// What the metadata editor reads and writes: the selected video's tags and tracks as the
// video form loaded them (with its loading flag and error), the stored export settings,
// whether an export runs, and the three settings the editor changes. The editor starts no
// work of its own and reads no file. GUI thread only.
class VideoMetadataEditorHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The selected video's tags, in the library's order; empty while loading or failed.
    virtual const std::vector<VideoMetadataEntry>& metadataEntries() const = 0;
    // Its tracks, one per stream in stream order (key "codec").
    virtual const std::vector<VideoMetadataEntry>& mediaTracks() const = 0;
    virtual bool metadataLoading() const = 0;
    virtual std::optional<QString> metadataError() const = 0;
    // The file name of the selected video; none without a selection.
    virtual std::optional<QString> selectedVideoName() const = 0;

    virtual const VideoExportSettings& videoExportSettings() const = 0;
    virtual bool isExportingVideos() const = 0;

    // Each is ignored while an export runs.
    virtual void setMetadataKeyIncluded(const std::string& key, bool included) = 0;
    virtual void setTrackIncluded(const std::string& scope, bool included) = 0;
    virtual void setPreserveSubtitles(bool preserve) = 0;

Q_SIGNALS:
    // The entries, tracks, loading flag or error changed (a load started or ended).
    void metadataStateChanged();
    void selectedVideoChanged();
    void videoExportSettingsChanged();
    void isExportingVideosChanged();
};

} // namespace corvane
