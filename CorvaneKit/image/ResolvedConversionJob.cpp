/*
 * Builds planned conversion jobs and passes every crop, in the constructor and in withCropRegion,
 * through withoutWholeImage, so a full-image crop is stored as no crop.
 */
#include "CorvaneKit/image/ResolvedConversionJob.h"

#include <utility>

namespace corvane {
namespace {

// An absent crop passes through unchanged; only a present one is checked with isFull.
std::optional<CropRegion> withoutWholeImage(std::optional<CropRegion> region) {
    if (region && region->isFull()) {
        return std::nullopt;
    }
    return region;
}

} // namespace

ResolvedConversionJob::ResolvedConversionJob(platform::Uuid id, ImportedAsset asset,
                                             std::filesystem::path destinationURL,
                                             ConversionSettings settings,
                                             std::optional<CropRegion> cropRegion)
    : id_(id), asset_(std::move(asset)), destinationURL_(std::move(destinationURL)),
      settings_(std::move(settings)), cropRegion_(withoutWholeImage(cropRegion)) {}

ResolvedConversionJob
ResolvedConversionJob::withCropRegion(std::optional<CropRegion> cropRegion) const {
    return ResolvedConversionJob(id_, asset_, destinationURL_, settings_, cropRegion);
}

} // namespace corvane
