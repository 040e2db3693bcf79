#pragma once

#include "CorvaneKit/image/ImagePreparation.h"
#include "CorvaneKit/platform/foundation/Data.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

namespace corvane {

// Turns a prepared picture into the bytes of a still WebP file. One shared
// instance serves every conversion of the process at once; tests put a
// recording one in its place.
class WebPCoder {
public:
    virtual ~WebPCoder() = default;

    // The complete file at the image's pixel size, or nothing on failure.
    // `compressionQuality` is in [0, 1]; without one the image is encoded at
    // full quality (still lossy).
    virtual std::optional<platform::Data>
    encode(const platform::PixelImage& image, std::optional<double> compressionQuality) const = 0;

    // libwebp: lossy at quality factor 100 × compression quality, alpha kept,
    // the image's colour profile embedded, no other metadata.
    static std::shared_ptr<const WebPCoder> shared();
};

inline constexpr std::string_view webPMetadataWarning =
    "WebP preserved the rendered color profile, but EXIF and XMP may not be present.";

// Writes WebP through libwebp rather than the image library's destinations.
// The source's EXIF and XMP never reach the file; the colour profile does.
class WebPBackend final : public ConversionBackend {
public:
    explicit WebPBackend(std::shared_ptr<const WebPCoder> coder = WebPCoder::shared());

    // True exactly for FormatCatalog::webPIdentifier, "org.webmproject.webp".
    bool supports(std::string_view typeIdentifier) const override;

    // Prepares the job's picture, encodes it, writes the bytes atomically to
    // `destination` (it is then either absent or complete) and reads the
    // file back. Throws platform::CancellationError (checked before
    // preparing and after encoding), CorvaneError (webPEncodingFailed naming
    // the source, invalidDimensions naming the destination, and whatever
    // prepareImage and ImageInspector::inspect throw) and std::system_error
    // when the write fails. Does not check the job's output type: the router
    // already has. A file that fails the read-back stays for the caller to
    // remove.
    BackendResult convert(const ResolvedConversionJob& job,
                          const std::filesystem::path& destination,
                          std::stop_token stop) const override;

    // The settings' quality limited to [0, 1] (a NaN counts as 1); absent
    // stays absent, which the coder takes as full quality.
    static std::optional<double> compressionQuality(std::optional<double> quality);

private:
    std::shared_ptr<const WebPCoder> coder_;
};

} // namespace corvane
