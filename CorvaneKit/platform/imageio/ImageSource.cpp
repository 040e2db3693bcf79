/*
 * Opens one file by descriptor and keeps the header of its first image, so callers can ask its
 * type, size, depth, profile, orientation and HDR signals before any pixels are decoded. open
 * fills a State with the descriptor, the loader family and the header. Every other method reads
 * only that State, and each one expects the State that open produced. hdrSignals and
 * sizedUprightDecode read the file again through the same descriptor, which therefore stays open
 * as long as the ImageSource does. A file that no allowed loader takes still yields an
 * ImageSource, but with an empty loader and no header.
 */
#include "CorvaneKit/platform/imageio/ImageSource.h"

#include "CorvaneKit/platform/foundation/UniqueFd.h"
#include "CorvaneKit/platform/imageio/HDREncoding.h"
#include "CorvaneKit/platform/imageio/HDRSignalScan.h"
#include "CorvaneKit/platform/imageio/ICCProfileFacts.h"
#include "CorvaneKit/platform/imageio/ImageLibrary.h"
#include "CorvaneKit/platform/imageio/StrictDecode.h"
#include "CorvaneKit/platform/imageio/VipsSupport.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vips/vips.h>

namespace corvane::platform {

namespace {

// The deleter that lets a unique_ptr drop its reference to a GObject such as the VipsSource.
struct UnrefObject {
    void operator()(void* object) const noexcept { g_object_unref(object); }
};
using SourcePtr = std::unique_ptr<VipsSource, UnrefObject>;

// The loader's nickname without its "_source" suffix, e.g. "pngload".
std::string loaderFamily(const char* name) {
    // A null name becomes the empty string, which open treats as no loader.
    std::string_view nickname = name != nullptr ? name : "";
    constexpr std::string_view suffix = "_source";
    if (nickname.ends_with(suffix)) {
        nickname.remove_suffix(suffix.size());
    }
    return std::string(nickname);
}

// The field's type is checked first, so a field that holds something other than a string yields
// nothing.
std::optional<std::string> stringField(VipsImage* image, const char* name) {
    const char* value = nullptr;
    const GType type = vips_image_get_typeof(image, name);
    if ((type != G_TYPE_STRING && type != VIPS_TYPE_REF_STRING) ||
        vips_image_get_string(image, name, &value) != 0 || value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// Only a field stored as an int is read; any other type, or a missing field, yields nothing.
std::optional<std::int64_t> intField(VipsImage* image, const char* name) {
    int value = 0;
    if (vips_image_get_typeof(image, name) != G_TYPE_INT ||
        vips_image_get_int(image, name, &value) != 0) {
        return std::nullopt;
    }
    return value;
}

// The span points into the image's own metadata and is valid only while that image lives.
std::optional<std::span<const std::byte>> blobField(VipsImage* image, const char* name) {
    const void* data = nullptr;
    size_t length = 0;
    if (vips_image_get_typeof(image, name) == 0 ||
        vips_image_get_blob(image, name, &data, &length) != 0 || data == nullptr) {
        return std::nullopt;
    }
    return std::span<const std::byte>(static_cast<const std::byte*>(data), length);
}

std::optional<ICCProfileFacts> profileFacts(VipsImage* image) {
    const auto profile = blobField(image, VIPS_META_ICC_NAME);
    return profile ? ICCProfileFacts::read(*profile) : std::nullopt;
}

// Bits per band from the storage format, for example USHORT gives 16. Complex formats give 32 or
// 64, and any format not listed falls back to 8.
std::int64_t depthFromFormat(VipsBandFormat format) {
    switch (format) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR:
        return 8;
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
        return 16;
    case VIPS_FORMAT_UINT:
    case VIPS_FORMAT_INT:
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_COMPLEX:
        return 32;
    case VIPS_FORMAT_DOUBLE:
    case VIPS_FORMAT_DPCOMPLEX:
        return 64;
    default:
        return 8;
    }
}

// pread reads the first four bytes at offset 0 without moving the descriptor's position, and
// compares them with a fixed signature.
bool looksLikeOpenEXR(int fd) {
    std::array<std::uint8_t, 4> magic{};
    return ::pread(fd, magic.data(), magic.size(), 0) == 4 &&
           magic == std::array<std::uint8_t, 4>{0x76, 0x2F, 0x31, 0x01};
}

} // namespace

struct ImageSource::State {
    UniqueFd fd;
    std::string loader;  // empty when no allowed loader took the file
    VipsImagePtr header; // image 0, header read, pixels untouched
};

ImageSource::ImageSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
ImageSource::ImageSource(ImageSource&&) noexcept = default;
ImageSource& ImageSource::operator=(ImageSource&&) noexcept = default;
ImageSource::~ImageSource() = default;

// Returns nothing only when the library cannot start or the path is not a regular file. Any other
// file gives an ImageSource, even when no allowed loader takes it.
std::optional<ImageSource> ImageSource::open(const std::filesystem::path& path) {
    if (!initializeImageLibrary()) {
        return std::nullopt;
    }
    // Non-blocking so that a FIFO handed over as a file cannot stall the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    // The State owns the descriptor from here on, so later scans and decodes can read the same
    // open file.
    auto state = std::make_unique<State>(State{std::move(fd), {}, nullptr});
    const int descriptor = state->fd.get();

    SourcePtr source(vips_source_new_from_descriptor(descriptor));
    VipsImage* header = nullptr;
    // The search also finds loaders that the set-up blocked; those files count
    // as holding no image, exactly like files no loader recognises.
    const char* loaderClass = source ? vips_foreign_find_load_source(source.get()) : nullptr;
    const std::string loader =
        loaderClass ? loaderFamily(vips_nickname_find(g_type_from_name(loaderClass))) : "";
    // typeIdentifierForLoader rejects families outside the allowed list, so such a file keeps an
    // empty loader.
    if (!loader.empty() && typeIdentifierForLoader(loader)) {
        state->loader = loader;
        // HEIF headers are read through the descriptor's path first. If that yields no header, the
        // loader falls back to the generic source load below.
        if (loader == "heifload") {
            vips_heifload(strictdecode::descriptorPath(descriptor).c_str(), &header, nullptr);
        }
        if (header == nullptr) {
            header = vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                nullptr);
        }
    } else if (looksLikeOpenEXR(descriptor) &&
               vips_openexrload(strictdecode::descriptorPath(descriptor).c_str(), &header,
                                nullptr) == 0) {
        state->loader = "openexrload";
    }
    state->header.reset(header);
    // Logs and clears any libvips error left by the attempts above, so none leaks into later
    // calls.
    vipsdetail::logAndClearVipsError(__func__);
    return ImageSource(std::move(state));
}

// With no header, a file that some loader took still counts as 1 image, and a file that none took
// counts as 0.
std::int64_t ImageSource::imageCount() const {
    if (!state_->header) {
        // A file the loader recognised but whose header it could not read
        // (cut short, say) still holds one image, just one without a size.
        return state_->loader.empty() ? 0 : 1;
    }
    // The JPEG 2000 loader counts resolution levels as pages; the file holds
    // one image.
    if (state_->loader == "jp2kload") {
        return 1;
    }
    // When the page-count field is missing, the file counts as holding 1 image.
    return intField(state_->header.get(), VIPS_META_N_PAGES).value_or(1);
}

std::optional<std::string> ImageSource::typeIdentifier() const {
    if (state_->loader.empty()) {
        return std::nullopt;
    }
    // Without a header the compression is "", so a HEIF file maps to the plain HEIF identifier
    // rather than HEIC or AVIF.
    const auto compression =
        state_->header ? stringField(state_->header.get(), "heif-compression") : std::nullopt;
    return typeIdentifierForLoader(state_->loader, compression.value_or(""));
}

std::optional<ImageProperties> ImageSource::propertiesOfFirstImage() const {
    VipsImage* image = state_->header.get();
    if (image == nullptr) {
        // A loader took the file but its header failed, so the result is an empty ImageProperties
        // rather than nothing.
        return state_->loader.empty() ? std::nullopt : std::optional(ImageProperties{});
    }
    ImageProperties properties;
    properties.pixelWidth = vips_image_get_width(image);
    properties.pixelHeight = vips_image_get_height(image);
    // Depth is tried in this order: the HEIF bit depth, then bits-per-sample, then the width of
    // the band format, so a value the format states wins over its storage width.
    properties.depth = intField(image, "heif-bitdepth");
    if (!properties.depth) {
        properties.depth = intField(image, "bits-per-sample");
    }
    if (!properties.depth) {
        properties.depth = depthFromFormat(vips_image_get_format(image));
    }
    properties.hasAlpha = vips_image_hasalpha(image) != 0;
    if (const auto facts = profileFacts(image)) {
        properties.profileName = facts->description;
    }
    properties.orientation = intField(image, VIPS_META_ORIENTATION);
    return properties;
}

HDRSignals ImageSource::hdrSignals() const {
    HDRSignals signals;
    VipsImage* image = state_->header.get();
    if (image == nullptr) {
        return signals;
    }
    // Only PNG and HEIF files are scanned for colour signalling, straight from the descriptor.
    std::optional<hdrscan::CICP> pngCICP;
    std::optional<hdrscan::CICP> heifNclx;
    if (state_->loader == "pngload") {
        pngCICP = hdrscan::pngCICP(state_->fd.get());
    }
    if (state_->loader == "heifload") {
        const auto heif = hdrscan::heifFindings(state_->fd.get());
        heifNclx = heif.nclx;
        signals.gainMap = heif.gainMap;
    }
    // The rule conversion follows, so that whatever counts as HDR here is
    // tone-mapped there, and nothing else.
    if (const auto encoding =
            HDREncoding::fromSignals(pngCICP, heifNclx, blobField(image, VIPS_META_ICC_NAME))) {
        signals.pqTransfer = encoding->transfer == HDRTransfer::pq;
        signals.hlgTransfer = encoding->transfer == HDRTransfer::hlg;
    }
    if (const auto xmp = blobField(image, VIPS_META_XMP_NAME)) {
        const std::string_view text(reinterpret_cast<const char*>(xmp->data()), xmp->size());
        // A gain map found by the HEIF scan stays set even when the XMP declares none.
        signals.gainMap = signals.gainMap || hdrscan::xmpDeclaresGainMap(text);
    }
    return signals;
}

std::optional<DecodedImage> ImageSource::sizedUprightDecode(std::int64_t maxPixelSize) const {
    VipsImage* header = state_->header.get();
    // A maxPixelSize of zero or less asks for no image and yields nothing.
    if (header == nullptr || maxPixelSize < 1) {
        return std::nullopt;
    }
    // The product is formed in 64 bits: 60000 × 60000 is 3.6e9, which would overflow a 32-bit int.
    const std::int64_t pixels =
        std::int64_t{vips_image_get_width(header)} * vips_image_get_height(header);
    if (pixels > maximumPixelCount) {
        return std::nullopt;
    }
    // Clamped to VIPS_MAX_COORD, so the cast to int keeps its value.
    const int box = static_cast<int>(std::min<std::int64_t>(maxPixelSize, VIPS_MAX_COORD));
    VipsImagePtr decoded =
        strictdecode::decodeUpright(state_->fd.get(), state_->loader, header, box);
    if (!decoded) {
        return std::nullopt;
    }
    // libvips turns CMYK pixels into sRGB here but leaves the CMYK profile
    // attached; a profile that no longer describes the pixels must go.
    if (const auto facts = profileFacts(decoded.get());
        facts && facts->isCMYK &&
        vips_image_get_interpretation(decoded.get()) != VIPS_INTERPRETATION_CMYK) {
        vips_image_remove(decoded.get(), VIPS_META_ICC_NAME);
    }
    return DecodedImage(std::move(decoded));
}

} // namespace corvane::platform
