/*
 * Converts one job into a file through the image library. convert checks that the type is writable
 * here, has prepareImage do the pixel work, maps the type to the identifier actually written and
 * clamps the quality, then hands the pixels to an ImageWriter. It reads the file back and rejects
 * a size that differs from the prepared one or an empty file. When metadata is to be kept, it
 * compares source and output groups to warn about losses. The nativeDestinations set drives both
 * the support check and the AVIF identifier choice.
 */
#include "CorvaneKit/image/ImageIOBackend.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/ImageInspector.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/DebugLog.h"
#include "CorvaneKit/platform/imageio/ImageLibrary.h"
#include "CorvaneKit/platform/imageio/ImageMetadata.h"
#include "CorvaneKit/platform/imageio/ImageSource.h"
#include "CorvaneKit/platform/imageio/PdfDocument.h"
#include "CorvaneKit/platform/uttype/UTType.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace corvane {

namespace {

namespace fs = std::filesystem;

// The default writer opens a library destination for the path and type, then encodes and finalizes
// it in one call; library errors reach convert unchanged.
class LibraryImageWriter final : public ImageWriter {
public:
    void write(const fs::path& destination, const std::string& identifier,
               const PreparedImage& image, const platform::EncodeOptions& options) const override {
        const platform::ImageDestination output(destination, identifier);
        output.finalize(image.image, options);
    }
};

bool isAVIF(std::string_view identifier) {
    return identifier == platform::uttype::avif || identifier == platform::uttype::aomediaAVIF;
}

PixelSize readBackPDF(const fs::path& file) {
    const auto info = platform::readPdfPageInfo(file);
    // A missing page count, or any count other than one, fails the write.
    if (!info || info->pageCount != 1) {
        throw CorvaneError::cannotFinalize(file);
    }
    // Written negated, so a NaN side fails too. Sides are rounded to the nearest pixel: a 612.4 by
    // 791.5 box gives 612 by 792.
    if (!(info->width > 0) || !(info->height > 0)) {
        throw CorvaneError::invalidDimensions(file);
    }
    return PixelSize(static_cast<std::int64_t>(std::round(info->width)),
                     static_cast<std::int64_t>(std::round(info->height)));
}

std::int64_t writtenFileSize(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // A failed stat and a zero-byte file both count as a failed write.
    if (error || size < 1) {
        throw CorvaneError::cannotFinalize(file);
    }
    return static_cast<std::int64_t>(size);
}

struct GroupFacts {
    platform::MetadataGroups groups;
    bool hasProfile = false;
};

// Each step runs only if the one before it succeeded. Any miss gives nothing, which
// metadataLossWarnings takes as a file it cannot compare.
std::optional<GroupFacts> readGroupFacts(const fs::path& file) {
    const auto source = platform::ImageSource::open(file);
    const auto properties = source ? source->propertiesOfFirstImage() : std::nullopt;
    const auto groups = properties ? platform::readMetadataGroups(file) : std::nullopt;
    if (!groups) {
        return std::nullopt;
    }
    return GroupFacts{*groups, properties->profileName.has_value()};
}

} // namespace

// One writer is made on the first call, and every later call returns the same pointer.
std::shared_ptr<const ImageWriter> ImageWriter::standard() {
    static const auto writer = std::make_shared<const LibraryImageWriter>();
    return writer;
}

ImageIOBackend::ImageIOBackend()
    : ImageIOBackend(std::set<std::string>(platform::writableImageTypeIdentifiers().begin(),
                                           platform::writableImageTypeIdentifiers().end())) {}

ImageIOBackend::ImageIOBackend(std::set<std::string> destinations,
                               std::shared_ptr<const ImageWriter> writer)
    : nativeDestinations(std::move(destinations)), writer_(std::move(writer)) {}

// With only "org.aomedia.avif" native, "public.avif" is supported, but not the other way round.
bool ImageIOBackend::supports(std::string_view typeIdentifier) const {
    const std::string identifier(typeIdentifier);
    return nativeDestinations.contains(identifier) ||
           (typeIdentifier == platform::uttype::avif &&
            nativeDestinations.contains(std::string(platform::uttype::aomediaAVIF)));
}

// Only "public.avif" is remapped, and only when it is not native itself.
std::string ImageIOBackend::effectiveIdentifier(std::string_view typeIdentifier) const {
    if (typeIdentifier == platform::uttype::avif &&
        !nativeDestinations.contains(std::string(platform::uttype::avif))) {
        return std::string(platform::uttype::aomediaAVIF);
    }
    return std::string(typeIdentifier);
}

// The upper bounds come first, then the floor: 1.2 for AVIF gives 0.999, 1.2 for JPEG gives 1.0,
// and -0.3 gives 0.
std::optional<double> ImageIOBackend::effectiveQuality(std::optional<double> quality,
                                                       std::string_view effectiveIdentifier) {
    if (!quality) {
        return std::nullopt;
    }
    double q = *quality;
    if (isAVIF(effectiveIdentifier)) {
        q = std::min(q, 0.999);
    }
    q = std::min(q, 1.0);
    if (q < 0) {
        q = 0;
    }
    return q;
}

BackendResult ImageIOBackend::convert(const ResolvedConversionJob& job, const fs::path& destination,
                                      std::stop_token stop) const {
    // Cancellation is checked only before and after preparation; the write itself runs to its end.
    platform::checkCancellation(stop);
    const std::string& id = job.settings().outputFormatID;
    if (!supports(id)) {
        throw CorvaneError::unsupportedOutput(id);
    }
    PreparedImage prepared = prepareImage(job);
    platform::checkCancellation(stop);

    const std::string identifier = effectiveIdentifier(id);
    const platform::EncodeOptions options{effectiveQuality(job.settings().quality, identifier),
                                          prepared.metadata};
    try {
        writer_->write(destination, identifier, prepared, options);
    } catch (const platform::DestinationError& error) {
        platform::debugLog("image", destination.string() + ": " + error.what());
        if (error.stage() == platform::DestinationError::Stage::create) {
            throw CorvaneError::cannotCreateDestination(destination);
        }
        throw CorvaneError::cannotFinalize(destination);
    }

    // The file is read back under the written identifier, so a PDF output gets the single-page
    // check.
    const PixelSize size = readBackPixelSize(destination, identifier);
    if (size != prepared.pixelSize) {
        throw CorvaneError::invalidDimensions(destination);
    }
    const std::int64_t fileSize = writtenFileSize(destination);
    std::vector<std::string> warnings = std::move(prepared.warnings);
    // Preparation warnings stay first. The loss check reopens both files.
    if (job.settings().metadataPolicy == MetadataPolicy::preserveWhenSupported) {
        for (std::string& warning : metadataLossWarnings(job.asset().sourceURL, destination)) {
            warnings.push_back(std::move(warning));
        }
    }
    return BackendResult{destination, size, fileSize, std::move(warnings)};
}

PixelSize ImageIOBackend::readBackPixelSize(const fs::path& file, std::string_view typeIdentifier) {
    if (typeIdentifier == platform::uttype::pdf) {
        return readBackPDF(file);
    }
    // Outputs are written with orientation 1, so no sides are swapped.
    return ImageInspector::inspect(file).pixelSize;
}

std::vector<std::string> ImageIOBackend::metadataLossWarnings(const fs::path& source,
                                                              const fs::path& output) {
    const auto before = readGroupFacts(source);
    const auto after = readGroupFacts(output);
    if (!before || !after) {
        return {};
    }
    std::vector<std::string_view> lost;
    // Only a group present in the source and absent from the output counts; a group the output
    // gains is ignored.
    const auto note = [&lost](bool had, bool has, std::string_view label) {
        if (had && !has) {
            lost.push_back(label);
        }
    };
    note(before->groups.exif, after->groups.exif, "EXIF");
    note(before->groups.gps, after->groups.gps, "GPS");
    note(before->groups.iptc, after->groups.iptc, "IPTC");
    note(before->groups.tiff, after->groups.tiff, "TIFF");
    note(before->hasProfile, after->hasProfile, "ICC profile");
    if (lost.empty()) {
        return {};
    }
    // A source with EXIF, GPS and a profile whose output keeps only EXIF gives "The destination
    // could not preserve: GPS, ICC profile."
    std::string warning = "The destination could not preserve: ";
    for (std::size_t i = 0; i < lost.size(); ++i) {
        warning += (i == 0 ? "" : ", ");
        warning += lost[i];
    }
    warning += ".";
    return {warning};
}

} // namespace corvane
