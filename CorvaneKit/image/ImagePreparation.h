#pragma once

#include "CorvaneKit/core/PixelSize.h"
#include "CorvaneKit/image/ConversionPolicies.h"
#include "CorvaneKit/image/ConversionResult.h"
#include "CorvaneKit/image/ResolvedConversionJob.h"
#include "CorvaneKit/platform/imageio/ImageMetadata.h"
#include "CorvaneKit/platform/imageio/PixelImage.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// An encoder for one or more output types. Implementations hold no mutable
// state, so one instance serves every worker of a batch at once.
class ConversionBackend {
public:
    virtual ~ConversionBackend() = default;

    // Whether this backend can write `typeIdentifier`.
    virtual bool supports(std::string_view typeIdentifier) const = 0;

    // Writes exactly one file at `destination`. Throws CorvaneError,
    // platform::CancellationError when `stop` is requested, or the file
    // system's std::system_error unchanged.
    virtual BackendResult convert(const ResolvedConversionJob& job,
                                  const std::filesystem::path& destination,
                                  std::stop_token stop) const = 0;
};

// The top-level properties an output is written with. Orientation and size
// always describe the prepared picture; under preserveWhenSupported the
// source's own top-level entries (its colour profile's name and which
// metadata groups it has) are carried along, the groups themselves unchanged.
struct OutputProperties {
    std::int64_t orientation = 1;
    std::int64_t pixelWidth = 1;
    std::int64_t pixelHeight = 1;
    std::optional<std::string> profileName;
    platform::MetadataGroups groups;

    // How many top-level entries the dictionary holds: the three above, the
    // profile name when present, one per group present.
    std::size_t entryCount() const;

    bool operator==(const OutputProperties&) const = default;
};

// The picture both backends encode, with what they write around it.
struct PreparedImage {
    // First frame, upright, cropped, scaled, colour-converted and flattened
    // as the settings ask; its pixels are already decoded.
    platform::PixelImage image;
    OutputProperties properties;
    // The source's metadata made true for the output; absent when stripping
    // or when the source has none.
    std::optional<platform::ImageMetadata> metadata;
    PixelSize pixelSize;               // of `image`, each side at least 1
    std::vector<std::string> warnings; // in the order they arose
};

// Outputs larger than this on either side are refused before any decode: a
// percentage or a box can otherwise ask for an absurd picture.
inline constexpr std::int64_t maximumOutputSide = 65535;

inline constexpr std::string_view hdrToneMappingWarning =
    "HDR tone mapping uses the system image renderer and may differ from the source appearance.";

// "Transparency was flattened onto white for " + displayName + " output."
std::string transparencyFlattenedWarning(std::string_view displayName);

// Decodes, crops, scales, converts colour and flattens the job's source as
// its settings ask. Throws CorvaneError: cannotCreateSource when the file
// cannot be opened, cannotDecode when its first image cannot be decoded or
// transformed, invalidDimensions when the target exceeds maximumOutputSide.
// Writes nothing.
PreparedImage prepareImage(const ResolvedConversionJob& job);

// The longest side to decode at: enough for the (cropped part of the) image
// to reach `target`, never more than the source's longer side.
std::int64_t decodeMaxPixelSize(PixelSize source, PixelSize base, PixelSize target);

// The image at exactly width × height (each axis scaled on its own).
// Throws CorvaneError::cannotDecode(sourceURL).
platform::PixelImage resizeImage(const platform::PixelImage& image, std::int64_t width,
                                 std::int64_t height, const std::filesystem::path& sourceURL);

// The image converted into sRGB through its own colour profile; 16 bits per
// component when the image has more than 8. A PQ or HLG source (its file's
// nclx or cICP, or its profile, says so) is tone-mapped into SDR instead.
// Throws cannotDecode(sourceURL).
platform::PixelImage redrawInSRGB(const platform::PixelImage& image,
                                  const std::filesystem::path& sourceURL);

// An HDR image brought into SDR sRGB: PQ and HLG sources are tone-mapped
// (see redrawInSRGB); a gain-map source's base image is SDR already and is
// only redrawn. Throws cannotDecode(sourceURL).
platform::PixelImage toneMapToSDR(const platform::PixelImage& image,
                                  const std::filesystem::path& sourceURL);

// The image composited onto opaque white, 8 bits per component, no alpha.
// Throws cannotDecode(sourceURL).
platform::PixelImage flattenOntoWhite(const platform::PixelImage& image,
                                      const std::filesystem::path& sourceURL);

// The top-level properties for an output of width × height under `policy`,
// read from the source file's header. Never fails: an unreadable source
// gives the three starting entries.
OutputProperties outputProperties(const std::filesystem::path& sourceURL, MetadataPolicy policy,
                                  std::int64_t width, std::int64_t height);

// The source's metadata for an upright output of width × height (orientation
// 1 in EXIF and XMP, the new size in EXIF), under preserveWhenSupported only.
// Never fails: absent when stripping or when the source has none.
std::optional<platform::ImageMetadata> outputMetadata(const std::filesystem::path& sourceURL,
                                                      MetadataPolicy policy, std::int64_t width,
                                                      std::int64_t height);

} // namespace corvane
