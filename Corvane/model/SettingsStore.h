#pragma once

#include "Corvane/platform/UserDefaults.h"
#include "CorvaneKit/image/ConversionSettings.h"
#include "CorvaneKit/video/VideoExportSettings.h"

#include <memory>
#include <string>

namespace corvane {

// Keeps the image conversion settings and the video export settings between
// launches, each as one JSON document stored as bytes under its own key.
// Nothing it does can fail for the caller: an unusable entry reads as the
// defaults, and a value that cannot be encoded is not written. GUI thread.
class SettingsStore {
public:
    explicit SettingsStore(std::shared_ptr<platform::UserDefaults> defaults,
                           std::string imageKey = std::string(conversionSettingsDefaultsKey),
                           std::string videoKey = std::string(videoExportSettingsDefaultsKey));

    // PNG, original size, no upscaling, quality 0.82, metadata kept when
    // supported, appearance preserved, outputs beside the sources.
    static ConversionSettings defaultImageSettings();
    // Lossless copy at the original size, automatic container and bitrate,
    // nothing excluded, subtitles kept.
    static VideoExportSettings defaultVideoSettings();

    // Replaces the stored entry unless encoding fails (then nothing changes).
    void saveImageSettings(const ConversionSettings& settings) const;
    // Stores the normalised value, likewise.
    void saveVideoSettings(const VideoExportSettings& settings) const;

    // The stored settings, or the defaults when the entry is missing, is not
    // bytes or does not decode (the entry then stays as it is). A stored
    // "converted subfolder" rule comes back as "beside the sources" and the
    // changed settings are saved at once.
    ConversionSettings loadImageSettings() const;
    // The stored settings, normalised, or the defaults as above. Writes nothing.
    VideoExportSettings loadVideoSettings() const;

    const std::shared_ptr<platform::UserDefaults>& defaults() const noexcept { return defaults_; }

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
    QString imageKey_;
    QString videoKey_;
};

} // namespace corvane
