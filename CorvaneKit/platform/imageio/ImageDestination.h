#pragma once

#include "CorvaneKit/platform/imageio/ImageMetadata.h"
#include "CorvaneKit/platform/imageio/PixelImage.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// What a destination is asked to write besides the pixels.
struct EncodeOptions {
    // Lossy compression quality from 0 to 1; absent leaves the encoder's
    // own default. Formats without a quality setting ignore it.
    std::optional<double> quality;
    // Carried metadata; absent writes none. Either way the output says
    // orientation 1, and the image's colour profile is kept.
    std::optional<ImageMetadata> metadata;
};

// Why a destination failed, so the caller can name the right library error.
class DestinationError : public std::runtime_error {
public:
    enum class Stage { create, finalize };
    DestinationError(Stage stage, const std::string& what)
        : std::runtime_error(what), stage_(stage) {}
    Stage stage() const { return stage_; }

private:
    Stage stage_;
};

// Whether `identifier` has an encoder here: the encoders present in libvips
// and libheif, plus PDF through cairo ("org.aomedia.avif" as an alias of
// "public.avif"). The encoder is chosen by identifier, never by file suffix.
// WebP is written elsewhere.
bool canEncode(std::string_view identifier);

// The encoders' 1 to 100 quality for q in [0, 1].
int encoderQuality(double quality);

// One image written to one file. Creating it checks the identifier and that
// the file can be created (leaving it empty); finalize encodes and writes.
class ImageDestination {
public:
    // Throws DestinationError(create) when the identifier has no encoder or
    // the file cannot be created.
    ImageDestination(std::filesystem::path path, std::string identifier);

    // Encodes `image` (converted as the format needs: 8-bit for JPEG, GIF
    // and PDF, RGB for CMYK sources, white under transparency for JPEG).
    // Throws DestinationError(finalize) when encoding or writing fails; what
    // was written stays for the caller to remove.
    void finalize(const PixelImage& image, const EncodeOptions& options) const;

private:
    std::filesystem::path path_;
    std::string identifier_;
};

} // namespace corvane::platform
