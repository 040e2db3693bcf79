#include "CorvaneKit/image/ImagePreparation.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/FormatCatalog.h"
#include "CorvaneKit/platform/foundation/DebugLog.h"
#include "CorvaneKit/platform/imageio/ImageSource.h"
#include "CorvaneKit/platform/imageio/ImageTransforms.h"
#include "CorvaneKit/platform/imageio/ToneMapper.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvane {

namespace {

namespace fs = std::filesystem;

// Runs a pixel operation, turning the image library's refusal into the
// decode error that names the source.
template <class Operation>
auto transform(const fs::path& sourceURL, Operation&& operation) {
    try {
        return std::forward<Operation>(operation)();
    } catch (const platform::ImageOperationError& error) {
        platform::debugLog("image", sourceURL.string() + ": " + error.what());
        throw CorvaneError::cannotDecode(sourceURL);
    }
}

int pixelsOrZero(std::int64_t side) {
    return side < 1 || side > maximumOutputSide ? 0 : static_cast<int>(side);
}

platform::PixelImage decodeFirstImage(const platform::ImageSource& source,
                                      std::int64_t maxPixelSize, const fs::path& sourceURL) {
    auto decoded = source.sizedUprightDecode(maxPixelSize);
    if (!decoded) {
        throw CorvaneError::cannotDecode(sourceURL);
    }
    platform::PixelImage image = platform::PixelImage::retain(decoded->native());
    // The decoder turns CMYK pixels into sRGB and drops the CMYK profile that
    // no longer fits them; say what they are now.
    if (!image.iccProfile() && image.bands() >= 3 && platform::hasCMYKProfile(sourceURL)) {
        image = transform(sourceURL, [&] { return platform::withSRGBProfile(image); });
    }
    return image;
}

// A rectangle edge as a pixel index. A region read from a stored document is
// not clamped and may hold anything; cropImage clips what this returns.
std::int64_t pixelIndex(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::clamp(value, -1.0, 1e12));
}

platform::PixelImage cropDecoded(const platform::PixelImage& image, const CropRegion& region,
                                 const fs::path& sourceURL) {
    const PixelSize decodedSize(image.width(), image.height());
    const PixelRect rect = region.pixelRect(decodedSize);
    return transform(sourceURL, [&] {
        return platform::cropImage(image, pixelIndex(rect.x), pixelIndex(rect.y),
                                   pixelIndex(rect.width), pixelIndex(rect.height));
    });
}

platform::PixelImage applyColorPolicy(const platform::PixelImage& image,
                                      const ResolvedConversionJob& job,
                                      std::vector<std::string>& warnings) {
    const fs::path& sourceURL = job.asset().sourceURL;
    switch (job.settings().colorPolicy) {
    case ColorPolicy::preserveAppearance:
        // No writer here can label pixels PQ or HLG; written as they stand
        // they would look washed out, so they are tone-mapped instead.
        if (job.asset().descriptor.isHDR && platform::hdrEncodingOf(sourceURL, image)) {
            warnings.emplace_back(hdrToneMappingWarning);
            return toneMapToSDR(image, sourceURL);
        }
        return image;
    case ColorPolicy::convertToSRGB:
        return redrawInSRGB(image, sourceURL);
    case ColorPolicy::toneMapToSDR:
        if (!job.asset().descriptor.isHDR) {
            return image;
        }
        warnings.emplace_back(hdrToneMappingWarning);
        return toneMapToSDR(image, sourceURL);
    }
    return image;
}

// The descriptor's alpha is what inspection saw at import; the decoded
// pixels are checked too, so an image whose alpha was missed is still never
// composited onto black by an encoder without transparency.
platform::PixelImage applyTransparency(const platform::PixelImage& image,
                                       const ResolvedConversionJob& job,
                                       std::vector<std::string>& warnings) {
    if (!job.asset().descriptor.hasAlpha && !image.hasAlpha()) {
        return image;
    }
    const auto format = makeImageFormat(job.settings().outputFormatID);
    if (!format || format->capabilities.supportsAlpha) {
        return image;
    }
    const bool opaque = transform(job.asset().sourceURL, [&] {
        return platform::isFullyOpaque(image);
    });
    platform::PixelImage flattened = flattenOntoWhite(image, job.asset().sourceURL);
    if (!opaque) {
        warnings.push_back(transparencyFlattenedWarning(format->displayName));
    }
    return flattened;
}

} // namespace

std::size_t OutputProperties::entryCount() const {
    return 3 + (profileName ? 1 : 0) + (groups.exif ? 1 : 0) + (groups.gps ? 1 : 0) +
           (groups.iptc ? 1 : 0) + (groups.tiff ? 1 : 0);
}

std::string transparencyFlattenedWarning(std::string_view displayName) {
    std::string text = "Transparency was flattened onto white for ";
    text += displayName;
    text += " output.";
    return text;
}

std::int64_t decodeMaxPixelSize(PixelSize source, PixelSize base, PixelSize target) {
    const std::int64_t longest = source.longestSide();
    const double scale =
        std::min(static_cast<double>(target.width) / static_cast<double>(base.width),
                 static_cast<double>(target.height) / static_cast<double>(base.height));
    // Limited to the source's side in floating point, before it becomes an
    // integer, so huge scales cannot overflow.
    const double reach =
        std::ceil(std::min(scale * static_cast<double>(longest), static_cast<double>(longest)));
    const auto decode = std::isnan(reach) ? longest : static_cast<std::int64_t>(reach);
    return std::min(std::max({target.width, target.height, decode}), longest);
}

PreparedImage prepareImage(const ResolvedConversionJob& job) {
    const ImportedAsset& asset = job.asset();
    const ConversionSettings& settings = job.settings();
    const fs::path& sourceURL = asset.sourceURL;

    const auto source = platform::ImageSource::open(sourceURL);
    if (!source) {
        throw CorvaneError::cannotCreateSource(sourceURL);
    }
    const PixelSize sourceSize = asset.descriptor.pixelSize;
    const PixelSize base =
        job.cropRegion() ? job.cropRegion()->croppedPixelSize(sourceSize) : sourceSize;
    const PixelSize target = settings.resizeRule.targetSize(base, settings.allowUpscaling);
    if (target.width > maximumOutputSide || target.height > maximumOutputSide) {
        throw CorvaneError::invalidDimensions(sourceURL);
    }

    platform::PixelImage image =
        decodeFirstImage(*source, decodeMaxPixelSize(sourceSize, base, target), sourceURL);
    if (job.cropRegion()) {
        image = cropDecoded(image, *job.cropRegion(), sourceURL);
    }
    if (image.width() != target.width || image.height() != target.height) {
        image = resizeImage(image, target.width, target.height, sourceURL);
    }
    std::vector<std::string> warnings;
    image = applyColorPolicy(image, job, warnings);
    image = applyTransparency(image, job, warnings);
    // Everything up to here is a lazy pipeline; run it now, so a failure is
    // a decode failure and never happens half-way through writing a file.
    image = transform(sourceURL, [&] { return platform::materialize(image); });

    const std::int64_t width = std::max(image.width(), 1);
    const std::int64_t height = std::max(image.height(), 1);
    return PreparedImage{image, outputProperties(sourceURL, settings.metadataPolicy, width, height),
                         outputMetadata(sourceURL, settings.metadataPolicy, width, height),
                         PixelSize(width, height), std::move(warnings)};
}

platform::PixelImage resizeImage(const platform::PixelImage& image, std::int64_t width,
                                 std::int64_t height, const fs::path& sourceURL) {
    const int w = pixelsOrZero(width);
    const int h = pixelsOrZero(height);
    return transform(sourceURL, [&] { return platform::scaleExact(image, w, h); });
}

platform::PixelImage redrawInSRGB(const platform::PixelImage& image, const fs::path& sourceURL) {
    return transform(sourceURL, [&] {
        // PQ and HLG code values mean light levels far above SDR white: a
        // profile conversion alone would show them flat and grey.
        if (const auto encoding = platform::hdrEncodingOf(sourceURL, image)) {
            return platform::toneMapToSDR(image, *encoding);
        }
        return platform::redrawInSRGB(image);
    });
}

platform::PixelImage toneMapToSDR(const platform::PixelImage& image, const fs::path& sourceURL) {
    return redrawInSRGB(image, sourceURL);
}

platform::PixelImage flattenOntoWhite(const platform::PixelImage& image,
                                      const fs::path& sourceURL) {
    return transform(sourceURL, [&] { return platform::flattenOntoWhite(image); });
}

OutputProperties outputProperties(const fs::path& sourceURL, MetadataPolicy policy,
                                  std::int64_t width, std::int64_t height) {
    OutputProperties properties{1, width, height, std::nullopt, {}};
    if (policy == MetadataPolicy::stripPrivateData) {
        return properties;
    }
    const auto source = platform::ImageSource::open(sourceURL);
    const auto read = source ? source->propertiesOfFirstImage() : std::nullopt;
    if (!read) {
        return properties;
    }
    properties.profileName = read->profileName;
    properties.groups =
        platform::readMetadataGroups(sourceURL).value_or(platform::MetadataGroups{});
    return properties;
}

std::optional<platform::ImageMetadata> outputMetadata(const fs::path& sourceURL,
                                                      MetadataPolicy policy, std::int64_t width,
                                                      std::int64_t height) {
    if (policy == MetadataPolicy::stripPrivateData) {
        return std::nullopt;
    }
    const auto metadata = platform::readImageMetadata(sourceURL);
    if (!metadata) {
        return std::nullopt;
    }
    return platform::metadataForUprightOutput(*metadata, width, height);
}

} // namespace corvane
