#include "CorvaneKit/image/ImageInspector.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/ImagePreparation.h"

#include <system_error>

namespace corvane {

namespace {

std::int64_t fileSizeOf(const std::filesystem::path& url) {
    std::error_code error;
    const auto size = std::filesystem::file_size(url, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

bool swapsSides(std::int64_t orientation) {
    return orientation >= 5 && orientation <= 8;
}

// PQ and HLG code values shown as they are look flat and grey. Such a
// preview goes through the very tone mapping a conversion to SDR applies, so
// it shows what that conversion writes; every other source is left alone.
platform::DecodedImage previewPixels(platform::DecodedImage decoded,
                                     const platform::ImageSource& source,
                                     const std::filesystem::path& url) {
    const auto signals = source.hdrSignals();
    if (!signals.pqTransfer && !signals.hlgTransfer) {
        return decoded;
    }
    const auto pixels = platform::PixelImage::retain(decoded.native());
    return platform::DecodedImage(toneMapToSDR(pixels, url));
}

} // namespace

ImageDescriptor ImageInspector::inspect(const std::filesystem::path& url) {
    const auto source = platform::ImageSource::open(url);
    if (!source) {
        throw CorvaneError::unsupportedImage(url);
    }
    const std::int64_t count = source->imageCount();
    const auto properties = source->propertiesOfFirstImage();
    if (count <= 0 || !properties) {
        throw CorvaneError::cannotCreateSource(url);
    }
    const std::int64_t width = properties->pixelWidth.value_or(0);
    const std::int64_t height = properties->pixelHeight.value_or(0);
    // A header may claim any size; one beyond what we would ever decode is a
    // decompression bomb, refused here rather than when a thumbnail is made.
    if (width < 1 || height < 1 || width > platform::ImageSource::maximumPixelCount / height) {
        throw CorvaneError::invalidDimensions(url);
    }
    const std::int64_t orientation = properties->orientation.value_or(1);

    ImageDescriptor descriptor;
    descriptor.pixelSize =
        swapsSides(orientation) ? PixelSize(height, width) : PixelSize(width, height);
    descriptor.frameCount = count;
    descriptor.bitDepth = properties->depth.value_or(8);
    descriptor.hasAlpha = properties->hasAlpha.value_or(false);
    descriptor.isHDR = isHDR(*source);
    descriptor.colorProfileName = properties->profileName;
    descriptor.fileSize = fileSizeOf(url);
    descriptor.orientation = orientation;
    descriptor.typeIdentifier = source->typeIdentifier();
    return descriptor;
}

platform::Data ImageInspector::thumbnail(const std::filesystem::path& url,
                                         std::int64_t maxPixelSize) {
    const auto source = platform::ImageSource::open(url);
    if (!source) {
        throw CorvaneError::cannotCreateSource(url);
    }
    auto decoded = source->sizedUprightDecode(maxPixelSize);
    if (!decoded) {
        throw CorvaneError::cannotDecode(url);
    }
    const auto image = previewPixels(std::move(*decoded), *source, url);
    auto png = image.encodePNG();
    if (!png) {
        throw CorvaneError::cannotFinalize(url);
    }
    return std::move(*png);
}

bool ImageInspector::isHDR(const platform::ImageSource& source) {
    return source.hdrSignals().any();
}

} // namespace corvane
