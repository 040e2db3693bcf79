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

// Whether the encoder writes an embedded colour profile at all. libvips
// writes none into GIF and JPEG 2000 files.
bool writesProfiles(Encoder encoder) {
    return encoder != Encoder::gif && encoder != Encoder::jpeg2000;
}

// Whether libpng writes `image`'s profile: it refuses some that other
// formats take (a header whose illuminant is not D50, for one) and then
// silently writes none. Tried on one pixel of the image, so the check sees
// the same bands and depth as the real write.
bool pngKeepsProfile(const PixelImage& image) {
    VipsImage* pixel = nullptr;
    const PixelImage one = vipsdetail::takeResult(
        vips_extract_area(image.get(), &pixel, 0, 0, 1, 1, nullptr), pixel, "one pixel");
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_pngsave_buffer(one.get(), &buffer, &length, nullptr) != 0) {
        vipsdetail::logAndClearVipsError(__func__);
        return false;
    }
    VipsImage* read = nullptr;
    const int status = vips_pngload_buffer(buffer, length, &read, nullptr);
    const PixelImage back = PixelImage::adopt(status == 0 ? read : nullptr);
    g_free(buffer);
    if (!back) {
        vipsdetail::logAndClearVipsError(__func__);
        return false;
    }
    return back.iccProfile().has_value();
}

// `image` under a profile the encoder will really write, so the file never
// says its pixels are in a space they are not in. A profile the format
// cannot carry is replaced by converting the pixels into sRGB (at their own
// depth), which is what readers assume of a file without one.
PixelImage withProfileTheEncoderKeeps(const PixelImage& image, Encoder encoder) {
    const auto profile = image.iccProfile();
    if (!profile) {
        return image;
    }
    if (!writesProfiles(encoder)) {
        return redrawInSRGB(image);
    }
    if (encoder != Encoder::png || pngKeepsProfile(image)) {
        return image;
    }
    // The same colours under a header libpng accepts need no conversion.
    if (const auto tidied = reserialisedProfile(*profile)) {
        const PixelImage relabelled = withProfile(image, *tidied);
        if (pngKeepsProfile(relabelled)) {
            return relabelled;
        }
    }
    return redrawInSRGB(image);
}

// The pixels as the encoder for `encoder` accepts them.
PixelImage encodable(const PixelImage& image, Encoder encoder) {
    PixelImage working = withConsistentProfile(image);
    if (working.bitsPerComponent() > 16) {
        working = toEightBit(working);
    }
    working = withProfileTheEncoderKeeps(working, encoder);
    switch (encoder) {
    case Encoder::jpeg:
        // JPEG holds no alpha; libvips would composite onto black.
        return flattenOntoWhite(working);
    case Encoder::gif:
        return toEightBit(greyToRGB(working));
    case Encoder::heic:
    case Encoder::avif:
        return greyToRGB(working);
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
        if (encoder == Encoder::tiff && options.metadata) {
            // The pixels are written either way; without the EXIF the loss
            // warning names what is missing.
            try {
                addExifToTiff(path_, options.metadata->exif);
            } catch (const ImageOperationError& error) {
                debugLog("imageio", error.what());
            }
        }
    } catch (const ImageOperationError& error) {
        throw DestinationError(DestinationError::Stage::finalize, error.what());
    }
}

} // namespace corvane::platform
