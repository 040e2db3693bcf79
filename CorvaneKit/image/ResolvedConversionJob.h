#pragma once

#include "CorvaneKit/core/ImportedAsset.h"
#include "CorvaneKit/image/ConversionSettings.h"
#include "CorvaneKit/image/CropRegion.h"
#include "CorvaneKit/platform/foundation/Uuid.h"

#include <filesystem>
#include <optional>

namespace corvane {

// One planned conversion. A crop that covers the whole image (by
// CropRegion::isFull) is stored as no crop, so every later stage treats the
// two alike.
class ResolvedConversionJob {
public:
    ResolvedConversionJob(platform::Uuid id, ImportedAsset asset,
                          std::filesystem::path destinationURL, ConversionSettings settings,
                          std::optional<CropRegion> cropRegion);

    const platform::Uuid& id() const noexcept { return id_; }
    const ImportedAsset& asset() const noexcept { return asset_; }
    const std::filesystem::path& destinationURL() const noexcept { return destinationURL_; }
    const ConversionSettings& settings() const noexcept { return settings_; }
    const std::optional<CropRegion>& cropRegion() const noexcept { return cropRegion_; }

    // The same job with another crop, through the same whole-image rule.
    ResolvedConversionJob withCropRegion(std::optional<CropRegion> cropRegion) const;

private:
    platform::Uuid id_;
    ImportedAsset asset_;
    std::filesystem::path destinationURL_;
    ConversionSettings settings_;
    std::optional<CropRegion> cropRegion_;
};

} // namespace corvane
