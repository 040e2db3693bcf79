#include "CorvaneKit/platform/imageio/ImageMetadata.h"

#include "CorvaneKit/platform/foundation/UniqueFd.h"
#include "CorvaneKit/platform/imageio/ImageLibrary.h"
#include "CorvaneKit/platform/imageio/VipsSupport.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <lcms2.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace corvane::platform {

namespace {

constexpr std::uint8_t exifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

// The XMP toolkit inside exiv2 is not thread-safe by itself; batch workers
// edit packets at once, so it takes this lock around its own work.
void lockXmpToolkit(void* mutex, bool lock) {
    auto* m = static_cast<std::recursive_mutex*>(mutex);
    if (lock) {
        m->lock();
    } else {
        m->unlock();
    }
}

void setUpExiv2Once() {
    static std::recursive_mutex xmpMutex;
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmpToolkit, &xmpMutex);
    });
}

std::vector<std::uint8_t> blobField(VipsImage* image, const char* name) {
    if (vips_image_get_typeof(image, name) == 0) {
        return {};
    }
    const void* data = nullptr;
    size_t length = 0;
    if (vips_image_get_blob(image, name, &data, &length) != 0 || data == nullptr) {
        vipsdetail::logAndClearVipsError(__func__);
        return {};
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return {bytes, bytes + length};
}

// The EXIF block ("Exif\0\0" and a TIFF structure) holding `exif`; empty
// when there is nothing to write.
std::vector<std::uint8_t> exifBlock(const Exiv2::ExifData& exif, Exiv2::ByteOrder order) {
    if (exif.empty()) {
        return {};
    }
    Exiv2::Blob encoded;
    Exiv2::ExifParser::encode(encoded, order == Exiv2::invalidByteOrder ? Exiv2::bigEndian : order,
                              exif);
    if (encoded.empty()) {
        return {};
    }
    std::vector<std::uint8_t> block(std::begin(exifHeader), std::end(exifHeader));
    block.insert(block.end(), encoded.begin(), encoded.end());
    return block;
}

std::vector<std::uint8_t> uprightExif(const std::vector<std::uint8_t>& block, std::int64_t width,
                                      std::int64_t height) {
    const bool prefixed = block.size() >= sizeof exifHeader &&
                          std::equal(std::begin(exifHeader), std::end(exifHeader), block.begin());
    const std::size_t offset = prefixed ? sizeof exifHeader : 0;
    Exiv2::ExifData exif;
    const Exiv2::ByteOrder order =
        Exiv2::ExifParser::decode(exif, block.data() + offset, block.size() - offset);
    // The preview pictures the whole source as it was: after a crop or an
    // edit it shows what the output no longer holds.
    Exiv2::ExifThumb(exif).erase();
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
    return exifBlock(exif, order);
}

std::vector<std::uint8_t> uprightXmp(const std::vector<std::uint8_t>& packet, std::int64_t width,
                                     std::int64_t height) {
    // Some writers end the packet with NUL bytes; the parser wants text.
    std::string text(packet.begin(), packet.end());
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    Exiv2::XmpData xmp;
    if (Exiv2::XmpParser::decode(xmp, text) != 0) {
        return {};
    }
    xmp["Xmp.tiff.Orientation"] = "1";
    const auto setIfPresent = [&xmp](const char* key, std::int64_t value) {
        if (xmp.findKey(Exiv2::XmpKey(key)) != xmp.end()) {
            xmp[key] = std::to_string(value);
        }
    };
    setIfPresent("Xmp.exif.PixelXDimension", width);
    setIfPresent("Xmp.exif.PixelYDimension", height);
    setIfPresent("Xmp.tiff.ImageWidth", width);
    setIfPresent("Xmp.tiff.ImageLength", height);
    std::string encoded;
    if (Exiv2::XmpParser::encode(encoded, xmp, Exiv2::XmpParser::useCompactFormat) != 0) {
        return {};
    }
    return {encoded.begin(), encoded.end()};
}

bool loaderIs(VipsImage* image, std::string_view prefix) {
    const char* loader = nullptr;
    return vips_image_get_typeof(image, "vips-loader") != 0 &&
           vips_image_get_string(image, "vips-loader", &loader) == 0 && loader != nullptr &&
           std::string_view(loader).starts_with(prefix);
}

// EXIF that libvips does not read: in a PNG, the "Raw profile type exif"
// (or "APP1") text chunk that image editors and exiv2 write; in a TIFF, the
// EXIF and GPS directories. Read by exiv2, which knows both; empty when the
// file holds none or exiv2 cannot read it.
Exiv2::ExifData exifLibvipsMisses(const std::filesystem::path& path, Exiv2::ByteOrder& order) {
    setUpExiv2Once();
    try {
        const auto image = Exiv2::ImageFactory::open(path.string());
        if (image.get() == nullptr) {
            return {};
        }
        image->readMetadata();
        order = image->byteOrder();
        return image->exifData();
    } catch (const Exiv2::AnyError& error) {
        debugLog("imageio", path.string() + ": " + error.what());
    } catch (const std::exception& error) {
        debugLog("imageio", path.string() + ": " + error.what());
    }
    return {};
}

// Whether `image` is a PNG or TIFF whose header lacks the EXIF block that
// exiv2 might still find in the file.
bool mayHideExif(VipsImage* image) {
    return vips_image_get_typeof(image, VIPS_META_EXIF_NAME) == 0 &&
           (loaderIs(image, "png") || loaderIs(image, "tiff"));
}

// The tags of a main directory that describe the photo rather than how its
// pixels are stored. A TIFF's main directory holds both kinds; the storage
// tags (sizes, strips, compression, sample layout) would be false in any
// other file.
bool describesThePhoto(std::uint16_t tag) {
    static constexpr std::array<std::uint16_t, 12> tags{
        0x010E, // ImageDescription
        0x010F, // Make
        0x0110, // Model
        0x0112, // Orientation
        0x011A, // XResolution
        0x011B, // YResolution
        0x0128, // ResolutionUnit
        0x0131, // Software
        0x0132, // DateTime
        0x013B, // Artist
        0x013C, // HostComputer
        0x8298, // Copyright
    };
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// `exif` without thumbnails, sub-images and storage tags.
Exiv2::ExifData photoDetailsOnly(const Exiv2::ExifData& exif) {
    Exiv2::ExifData kept;
    for (const Exiv2::Exifdatum& datum : exif) {
        const std::string group = datum.groupName();
        const bool storage = group == "Image" && !describesThePhoto(datum.tag());
        if (storage || group == "Thumbnail" || group.starts_with("SubImage") ||
            group.starts_with("SubThumb") || group.starts_with("Image2") ||
            group.starts_with("Image3")) {
            continue;
        }
        kept.add(datum);
    }
    return kept;
}

MetadataGroups groupsOf(const Exiv2::ExifData& exif) {
    MetadataGroups groups;
    for (const Exiv2::Exifdatum& datum : exif) {
        const std::string group = datum.groupName();
        groups.tiff = groups.tiff || group == "Image";
        groups.exif = groups.exif || group == "Photo";
        groups.gps = groups.gps || group == "GPSInfo";
    }
    return groups;
}

void* noteGroup(VipsImage*, const char* name, GValue*, void* groups) {
    auto& found = *static_cast<MetadataGroups*>(groups);
    const std::string_view field(name);
    found.tiff = found.tiff || field.starts_with("exif-ifd0-");
    found.exif = found.exif || field.starts_with("exif-ifd2-");
    found.gps = found.gps || field.starts_with("exif-ifd3-");
    found.iptc = found.iptc || field == VIPS_META_IPTC_NAME;
    return nullptr;
}

// The header of image 0; pixels are decoded only when asked for, never here.
PixelImage openHeader(const std::filesystem::path& path) {
    if (!initializeImageLibrary()) {
        return {};
    }
    // Through a descriptor: a file name is never parsed for load options, so
    // "pic[0]" is that file and not "pic" with an option.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return {};
    }
    VipsSource* source = vips_source_new_from_descriptor(fd.get());
    VipsImage* image =
        source != nullptr ? vips_image_new_from_source(source, "", nullptr) : nullptr;
    if (source != nullptr) {
        g_object_unref(source);
    }
    if (image == nullptr) {
        vipsdetail::logAndClearVipsError(__func__);
    }
    return PixelImage::adopt(image);
}

} // namespace

std::optional<MetadataGroups> readMetadataGroups(const std::filesystem::path& path) {
    const PixelImage header = openHeader(path);
    if (!header) {
        return std::nullopt;
    }
    MetadataGroups groups;
    vips_image_map(header.get(), noteGroup, &groups);
    if (mayHideExif(header.get())) {
        Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
        const MetadataGroups hidden = groupsOf(photoDetailsOnly(exifLibvipsMisses(path, order)));
        groups.tiff = groups.tiff || hidden.tiff;
        groups.exif = groups.exif || hidden.exif;
        groups.gps = groups.gps || hidden.gps;
    }
    return groups;
}

bool hasCMYKProfile(const std::filesystem::path& path) {
    const PixelImage header = openHeader(path);
    const auto icc = header ? header.iccProfile() : std::nullopt;
    if (!icc) {
        return false;
    }
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(icc->data(), static_cast<cmsUInt32Number>(icc->size()));
    if (profile == nullptr) {
        return false;
    }
    const bool cmyk = cmsGetColorSpace(profile) == cmsSigCmykData;
    cmsCloseProfile(profile);
    return cmyk;
}

std::optional<ImageMetadata> readImageMetadata(const std::filesystem::path& path) {
    const PixelImage header = openHeader(path);
    if (!header) {
        return std::nullopt;
    }
    VipsImage* image = header.get();
    ImageMetadata metadata{blobField(image, VIPS_META_EXIF_NAME),
                           blobField(image, VIPS_META_XMP_NAME),
                           blobField(image, VIPS_META_IPTC_NAME)};
    if (mayHideExif(image)) {
        Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
        try {
            metadata.exif = exifBlock(photoDetailsOnly(exifLibvipsMisses(path, order)), order);
        } catch (const Exiv2::AnyError& error) {
            debugLog("imageio", path.string() + ": " + error.what());
        }
    }
    if (metadata.empty()) {
        return std::nullopt;
    }
    return metadata;
}

void addExifToTiff(const std::filesystem::path& path, const std::vector<std::uint8_t>& exif) {
    if (exif.empty()) {
        return;
    }
    setUpExiv2Once();
    try {
        const bool prefixed =
            exif.size() >= sizeof exifHeader &&
            std::equal(std::begin(exifHeader), std::end(exifHeader), exif.begin());
        const std::size_t offset = prefixed ? sizeof exifHeader : 0;
        Exiv2::ExifData carried;
        Exiv2::ExifParser::decode(carried, exif.data() + offset, exif.size() - offset);
        const auto file = Exiv2::ImageFactory::open(path.string());
        if (file.get() == nullptr || file->imageType() != Exiv2::ImageType::tiff) {
            throw ImageOperationError("not a TIFF file: " + path.string());
        }
        file->readMetadata();
        Exiv2::ExifData& written = file->exifData();
        for (const Exiv2::Exifdatum& datum : carried) {
            if (datum.groupName() == "Thumbnail" ||
                written.findKey(Exiv2::ExifKey(datum.key())) != written.end()) {
                continue;
            }
            written.add(datum);
        }
        file->writeMetadata();
    } catch (const Exiv2::AnyError& error) {
        throw ImageOperationError(std::string("write EXIF into TIFF: ") + error.what());
    }
}

ImageMetadata metadataForUprightOutput(const ImageMetadata& metadata, std::int64_t width,
                                       std::int64_t height) {
    setUpExiv2Once();
    ImageMetadata result;
    result.iptc = metadata.iptc;
    try {
        if (!metadata.exif.empty()) {
            result.exif = uprightExif(metadata.exif, width, height);
        }
    } catch (const Exiv2::AnyError&) {
        result.exif.clear();
    }
    try {
        if (!metadata.xmp.empty()) {
            result.xmp = uprightXmp(metadata.xmp, width, height);
        }
    } catch (const Exiv2::AnyError&) {
        result.xmp.clear();
    }
    return result;
}

} // namespace corvane::platform
