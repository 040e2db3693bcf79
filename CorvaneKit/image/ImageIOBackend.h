#pragma once

#include "CorvaneKit/image/ImagePreparation.h"
#include "CorvaneKit/platform/imageio/ImageDestination.h"
#include "CorvaneKit/platform/uttype/UTType.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Where the ImageIO backend's pixels go: the image library's destinations by
// default; tests put a recording one in its place.
class ImageWriter {
public:
    virtual ~ImageWriter() = default;

    // Writes `image` as `identifier` into `destination`. Throws
    // platform::DestinationError: stage create when the type has no encoder
    // or the file cannot be created, stage finalize when encoding fails.
    virtual void write(const std::filesystem::path& destination, const std::string& identifier,
                       const PreparedImage& image,
                       const platform::EncodeOptions& options) const = 0;

    // The destinations of the image library.
    static std::shared_ptr<const ImageWriter> standard();
};

// Encodes prepared images into every type the image library can write
// (WebP has its own backend), then reads the file back and refuses a wrong
// size or an empty file.
class ImageIOBackend final : public ConversionBackend {
public:
    // The types the image library can write here.
    ImageIOBackend();
    ImageIOBackend(std::set<std::string> nativeDestinations,
                   std::shared_ptr<const ImageWriter> writer = ImageWriter::standard());

    std::set<std::string> nativeDestinations;

    // True for a native destination, and for "public.avif" when only
    // "org.aomedia.avif" is native.
    bool supports(std::string_view typeIdentifier) const override;

    BackendResult convert(const ResolvedConversionJob& job,
                          const std::filesystem::path& destination,
                          std::stop_token stop) const override;

    // The identifier a job's output type is written as: "public.avif" falls
    // back to "org.aomedia.avif" when only that is native.
    std::string effectiveIdentifier(std::string_view typeIdentifier) const;

    // The compression quality passed to the encoder: the settings' value in
    // [0, 1], at most 0.999 for AVIF; absent when the settings have none.
    static std::optional<double> effectiveQuality(std::optional<double> quality,
                                                  std::string_view effectiveIdentifier);

    // The pixel size of a written file. A PDF must have exactly one page
    // (cannotFinalize otherwise) whose media box, rounded, is the size
    // (invalidDimensions when a side is not above 0); other types are
    // inspected like any source.
    static PixelSize readBackPixelSize(const std::filesystem::path& file,
                                       std::string_view typeIdentifier);

    // One warning naming the groups (EXIF, GPS, IPTC, TIFF, ICC profile, in
    // that order) the source has and the output lost; empty when none was
    // lost or either file cannot be read. Never fails.
    static std::vector<std::string> metadataLossWarnings(const std::filesystem::path& source,
                                                         const std::filesystem::path& output);

private:
    std::shared_ptr<const ImageWriter> writer_;
};

} // namespace corvane
