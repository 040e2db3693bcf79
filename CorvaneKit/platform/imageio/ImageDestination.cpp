#include "CorvaneKit/platform/imageio/ImageDestination.h"

#include "CorvaneKit/platform/imageio/ImageLibrary.h"
#include "CorvaneKit/platform/imageio/ImageTransforms.h"
#include "CorvaneKit/platform/imageio/PdfDocument.h"
#include "CorvaneKit/platform/imageio/VipsSupport.h"
#include "CorvaneKit/platform/uttype/UTType.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <libheif/heif.h>
#include <unistd.h>

namespace corvane::platform {

namespace {

enum class Encoder { png, jpeg, heic, avif, tiff, gif, jpeg2000, jpegXL, pdf };

struct EncoderRow {
    std::string_view identifier;
    Encoder encoder;
};

constexpr std::array<EncoderRow, 10> encoderRows{{
    {uttype::png, Encoder::png},
    {uttype::jpeg, Encoder::jpeg},
    {uttype::heic, Encoder::heic},
    {uttype::avif, Encoder::avif},
    {uttype::aomediaAVIF, Encoder::avif},
    {uttype::tiff, Encoder::tiff},
    {uttype::gif, Encoder::gif},
    {uttype::jpeg2000, Encoder::jpeg2000},
    {uttype::jpegXL, Encoder::jpegXL},
    {uttype::pdf, Encoder::pdf},
}};

bool operationExists(const char* nickname) {
    return vips_type_find("VipsOperation", nickname) != 0;
}

bool encoderPresent(Encoder encoder) {
    switch (encoder) {
    case Encoder::heic:
        return operationExists("heifsave") && heif_have_encoder_for_format(heif_compression_HEVC);
    case Encoder::avif:
        return operationExists("heifsave") && heif_have_encoder_for_format(heif_compression_AV1);
    case Encoder::gif:
        return operationExists("gifsave");
    case Encoder::jpeg2000:
        return operationExists("jp2ksave");
    case Encoder::jpegXL:
        return operationExists("jxlsave");
    case Encoder::tiff:
        return operationExists("tiffsave");
    case Encoder::png:
        return operationExists("pngsave");
    case Encoder::jpeg:
        return operationExists("jpegsave");
    case Encoder::pdf:
        return true;
    }
    return false;
}

std::optional<Encoder> encoderFor(std::string_view identifier) {
    for (const EncoderRow& row : encoderRows) {
        if (identifier == row.identifier) {
            return encoderPresent(row.encoder) ? std::optional(row.encoder) : std::nullopt;
        }
    }
    return std::nullopt;
}

// Header fields that hold private data or a stale orientation. The colour
// profile is not among them: dropping it would shift colours. The loader
// keeps a camera's EXIF preview apart from the EXIF block, and the savers
// would write that small picture of the whole, uncropped source back.
bool isMetadataField(const char* name) {
    static constexpr std::array<const char*, 8> prefixes{
        "exif-",        VIPS_META_XMP_NAME,         VIPS_META_IPTC_NAME, VIPS_META_PHOTOSHOP_NAME,
        "png-comment-", VIPS_META_IMAGEDESCRIPTION, "gif-comment",       "jpeg-thumbnail-data"};
    return std::any_of(prefixes.begin(), prefixes.end(), [name](const char* prefix) {
        return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
    });
}

void* collectMetadataField(VipsImage*, const char* name, GValue*, void* list) {
    if (isMetadataField(name)) {
        static_cast<std::vector<std::string>*>(list)->emplace_back(name);
    }
    return nullptr;
}

void setBlob(VipsImage* image, const char* name, const std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) {
        vips_image_set_blob_copy(image, name, bytes.data(), bytes.size());
    }
}

// The image's header reduced to the colour profile, an upright orientation
// and, when given, the carried metadata blocks.
PixelImage withOutputHeader(const PixelImage& image, const std::optional<ImageMetadata>& metadata) {
    VipsImage* out = nullptr;
    PixelImage copy = vipsdetail::takeResult(vips_copy(image.get(), &out, nullptr), out, "copy");
    std::vector<std::string> fields;
    vips_image_map(copy.get(), collectMetadataField, &fields);
    for (const std::string& field : fields) {
        vips_image_remove(copy.get(), field.c_str());
    }
    vips_image_set_int(copy.get(), VIPS_META_ORIENTATION, 1);
    if (metadata) {
        setBlob(copy.get(), VIPS_META_EXIF_NAME, metadata->exif);
        setBlob(copy.get(), VIPS_META_XMP_NAME, metadata->xmp);
        setBlob(copy.get(), VIPS_META_IPTC_NAME, metadata->iptc);
    }
    return copy;
}

PixelImage toRGB(const PixelImage& image) {
    const int colourBands = image.bands() - (image.hasAlpha() ? 1 : 0);
    if (colourBands >= 3) {
        return image;
    }
    // Grey pixels become RGB; a grey profile no longer describes them.
    const bool deep = image.bitsPerComponent() > 8;
    VipsImage* out = nullptr;
    PixelImage rgb = vipsdetail::takeResult(
        vips_colourspace(image.get(), &out,
                         deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB, nullptr),
        out, "grey to RGB");
    return withConsistentProfile(rgb);
}

// The pixels as the encoder for `encoder` accepts them.
PixelImage encodable(const PixelImage& image, Encoder encoder) {
    PixelImage working = withConsistentProfile(image);
    if (working.bitsPerComponent() > 16) {
        working = toEightBit(working);
    }
    switch (encoder) {
    case Encoder::jpeg:
        // JPEG holds no alpha; libvips would composite onto black.
        return flattenOntoWhite(working);
    case Encoder::gif:
        return toRGB(toEightBit(working));
    case Encoder::heic:
    case Encoder::avif:
        return toRGB(working);
    default:
        return working;
    }
}

// `quality` 0 leaves the encoder's own default.
int save(const PixelImage& image, const std::filesystem::path& path, Encoder encoder, int quality) {
    VipsImage* in = image.get();
    const char* file = path.c_str();
    const bool q = quality > 0;
    switch (encoder) {
    case Encoder::png:
        return vips_pngsave(in, file, nullptr);
    case Encoder::tiff:
        return vips_tiffsave(in, file, nullptr);
    case Encoder::gif:
        return vips_gifsave(in, file, nullptr);
    case Encoder::jpeg:
        return q ? vips_jpegsave(in, file, "Q", quality, nullptr)
                 : vips_jpegsave(in, file, nullptr);
    case Encoder::jpeg2000:
        return q ? vips_jp2ksave(in, file, "Q", quality, nullptr)
                 : vips_jp2ksave(in, file, nullptr);
    case Encoder::jpegXL:
        return q ? vips_jxlsave(in, file, "Q", quality, nullptr) : vips_jxlsave(in, file, nullptr);
    case Encoder::heic:
    case Encoder::avif: {
        const VipsForeignHeifCompression compression = encoder == Encoder::heic
                                                           ? VIPS_FOREIGN_HEIF_COMPRESSION_HEVC
                                                           : VIPS_FOREIGN_HEIF_COMPRESSION_AV1;
        return q ? vips_heifsave(in, file, "compression", compression, "Q", quality, nullptr)
                 : vips_heifsave(in, file, "compression", compression, nullptr);
    }
    case Encoder::pdf:
        break;
    }
    return -1;
}

} // namespace

bool canEncode(std::string_view identifier) {
    return initializeImageLibrary() && encoderFor(identifier).has_value();
}

int encoderQuality(double quality) {
    if (std::isnan(quality)) {
        return 100;
    }
    return static_cast<int>(std::clamp(std::round(quality * 100.0), 1.0, 100.0));
}

ImageDestination::ImageDestination(std::filesystem::path path, std::string identifier)
    : path_(std::move(path)), identifier_(std::move(identifier)) {
    if (!canEncode(identifier_)) {
        throw DestinationError(DestinationError::Stage::create, "no encoder for " + identifier_);
    }
    // A new file only: never truncate what is there, never follow a link.
    const int fd =
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw DestinationError(DestinationError::Stage::create,
                               "cannot create " + path_.string() + ": " + std::strerror(errno));
    }
    ::close(fd);
}

void ImageDestination::finalize(const PixelImage& image, const EncodeOptions& options) const {
    const Encoder encoder = *encoderFor(identifier_);
    const int quality = options.quality ? encoderQuality(*options.quality) : 0;
    try {
        if (!image) {
            throw ImageOperationError("no image to encode");
        }
        if (encoder == Encoder::pdf) {
            writeSinglePagePdf(path_, image, options.quality);
            return;
        }
        const PixelImage ready = withOutputHeader(encodable(image, encoder), options.metadata);
        if (save(ready, path_, encoder, quality) != 0) {
            vipsdetail::throwVipsError("encode " + identifier_);
        }
    } catch (const ImageOperationError& error) {
        throw DestinationError(DestinationError::Stage::finalize, error.what());
    }
}

} // namespace corvane::platform
