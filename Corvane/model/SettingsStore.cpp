#include "Corvane/model/SettingsStore.h"

#include <exception>
#include <utility>
#include <variant>

namespace corvane {

namespace {

QByteArray toBytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string_view toText(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

} // namespace

SettingsStore::SettingsStore(std::shared_ptr<platform::UserDefaults> defaults, std::string imageKey,
                             std::string videoKey)
    : defaults_(std::move(defaults)), imageKey_(QString::fromStdString(imageKey)),
      videoKey_(QString::fromStdString(videoKey)) {}

ConversionSettings SettingsStore::defaultImageSettings() {
    ConversionSettings settings;
    settings.outputFormatID = "public.png";
    settings.resizeRule = ResizeRule::original();
    settings.allowUpscaling = false;
    settings.quality = 0.82;
    settings.metadataPolicy = MetadataPolicy::preserveWhenSupported;
    settings.colorPolicy = ColorPolicy::preserveAppearance;
    settings.multipleImagePolicy = MultipleImagePolicy::askThenFirst;
    settings.outputRule = OutputRule::sourceDirectory();
    settings.existingFilePolicy = ExistingFilePolicy::keepBoth;
    return settings;
}

VideoExportSettings SettingsStore::defaultVideoSettings() {
    return VideoExportSettings(VideoExportMode::passthrough, VideoExportResolution::original,
                               std::nullopt, std::nullopt, {}, {}, true);
}

void SettingsStore::saveImageSettings(const ConversionSettings& settings) const {
    std::string document;
    try {
        document = encodeConversionSettings(settings);
    } catch (const std::exception&) {
        return; // the previous entry stays
    }
    defaults_->setData(imageKey_, toBytes(document));
}

void SettingsStore::saveVideoSettings(const VideoExportSettings& settings) const {
    std::string document;
    try {
        document = encodeVideoExportSettings(settings.normalized());
    } catch (const std::exception&) {
        return;
    }
    defaults_->setData(videoKey_, toBytes(document));
}

ConversionSettings SettingsStore::loadImageSettings() const {
    const std::optional<QByteArray> stored = defaults_->data(imageKey_);
    if (!stored) {
        return defaultImageSettings();
    }
    ConversionSettings settings;
    try {
        settings = decodeConversionSettings(toText(*stored));
    } catch (const std::exception&) {
        return defaultImageSettings();
    }
    if (std::holds_alternative<OutputRule::ConvertedSubfolder>(settings.outputRule.value())) {
        settings.outputRule = OutputRule::sourceDirectory();
        saveImageSettings(settings);
    }
    return settings;
}

VideoExportSettings SettingsStore::loadVideoSettings() const {
    const std::optional<QByteArray> stored = defaults_->data(videoKey_);
    if (!stored) {
        return defaultVideoSettings();
    }
    try {
        return decodeVideoExportSettings(toText(*stored)).normalized();
    } catch (const std::exception&) {
        return defaultVideoSettings();
    }
}

} // namespace corvane
