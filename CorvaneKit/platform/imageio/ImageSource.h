#pragma once

#include "CorvaneKit/platform/imageio/DecodedImage.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::platform {

// What the loader reports about the first image, before any pixel is decoded.
// Every field is absent when the format does not say.
struct ImageProperties {
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<std::int64_t> depth; // bits per component
    std::optional<bool> hasAlpha;
    std::optional<std::string> profileName; // description of the embedded ICC profile
    // The orientation still to apply to reach the upright image. Loaders that
    // rotate by themselves (HEIF applies its irot/imir boxes) leave none, so a
    // stale EXIF value in such a file is never applied a second time.
    std::optional<std::int64_t> orientation;

    bool operator==(const ImageProperties&) const = default;
};

// Signs that the first image is high-dynamic-range, as far as the file shows
// them without decoding: a PQ or HLG transfer (HEIF/AVIF nclx, PNG cICP, ICC
// cicp tag) or a gain map (HEIF auxiliary image, gain-map XMP).
struct HDRSignals {
    bool pqTransfer = false;
    bool hlgTransfer = false;
    bool gainMap = false;

    bool any() const { return pqTransfer || hlgTransfer || gainMap; }
    bool operator==(const HDRSignals&) const = default;
};

// An opened image file: the header of its first image is read, pixels are
// decoded only by sizedUprightDecode. Opening never caches anything across
// calls, so a file replaced on disk is read afresh. Only the loaders the
// image library set-up allows are used.
class ImageSource {
public:
    // Images whose header claims more pixels than this are refused before any
    // decode: a few bytes can otherwise ask for gigabytes.
    static constexpr std::int64_t maximumPixelCount = std::int64_t{1} << 30;

    // Absent when the file cannot be opened for reading or is not a regular
    // file. A readable file that no allowed loader recognises still opens and
    // has an imageCount of 0.
    static std::optional<ImageSource> open(const std::filesystem::path& path);

    ImageSource(ImageSource&&) noexcept;
    ImageSource& operator=(ImageSource&&) noexcept;
    ~ImageSource();

    // Frames, pages or images in the file; 0 when no allowed loader
    // recognises it. A file a loader recognises but cannot read the header of
    // (cut short, say) counts as one image without properties.
    std::int64_t imageCount() const;

    // Uniform type identifier of the format, for example "public.heic".
    std::optional<std::string> typeIdentifier() const;

    // Absent when there is no image; every field absent when the header
    // could not be read.
    std::optional<ImageProperties> propertiesOfFirstImage() const;

    HDRSignals hdrSignals() const;

    // The first image, upright (orientation applied), its longer side at most
    // maxPixelSize and never enlarged, decoded into memory at that size
    // (shrinking on load where the format allows). Absent when the image
    // cannot be decoded, its pixel data is cut short or damaged (never filled
    // in with grey), it is larger than maximumPixelCount, or maxPixelSize < 1.
    std::optional<DecodedImage> sizedUprightDecode(std::int64_t maxPixelSize) const;

private:
    struct State;
    explicit ImageSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace corvane::platform
