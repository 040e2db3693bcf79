#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace corvane::platform {

// The metadata blocks of one image as they are stored in files: an EXIF
// block (starting "Exif\0\0"), an XMP packet and an IPTC block. An empty
// vector means the block is absent.
struct ImageMetadata {
    std::vector<std::uint8_t> exif;
    std::vector<std::uint8_t> xmp;
    std::vector<std::uint8_t> iptc;

    bool empty() const { return exif.empty() && xmp.empty() && iptc.empty(); }
    bool operator==(const ImageMetadata&) const = default;
};

// Which property groups image 0 of a file carries, as libvips reports them
// (and exiv2, for the EXIF of PNG text chunks and TIFF directories that
// libvips does not read): EXIF = the EXIF sub-IFD, GPS = the GPS IFD, IPTC =
// an IPTC block, TIFF = the main IFD of an EXIF block.
struct MetadataGroups {
    bool exif = false;
    bool gps = false;
    bool iptc = false;
    bool tiff = false;

    bool operator==(const MetadataGroups&) const = default;
};

// Absent when the file cannot be opened as an image.
std::optional<MetadataGroups> readMetadataGroups(const std::filesystem::path& path);

// Whether image 0 of the file at `path` embeds a CMYK colour profile.
bool hasCMYKProfile(const std::filesystem::path& path);

// The metadata of image 0 of the file at `path`, read from its header only.
// EXIF that libvips does not read (a PNG's EXIF text chunk, a TIFF's EXIF
// and GPS directories) comes through exiv2, without thumbnails or the tags
// that describe how the source's pixels are stored.
// Absent when the file cannot be opened or carries none of the three blocks.
std::optional<ImageMetadata> readImageMetadata(const std::filesystem::path& path);

// Adds the EXIF block `exif` (as ImageMetadata holds it) to the TIFF file at
// `path`: its EXIF and GPS directories, and the main directory's tags that
// the file does not set itself (the tags describing the pixels stay as
// libvips wrote them). libvips writes no EXIF or GPS directory into TIFF.
// Thumbnails are never added. Throws ImageOperationError when exiv2 fails.
void addExifToTiff(const std::filesystem::path& path, const std::vector<std::uint8_t>& exif);

// `metadata` made true for an upright output of width × height: orientation
// 1 in EXIF and in XMP, the new pixel size in EXIF (and in XMP where the
// packet records one), and no EXIF preview picture. Blocks that cannot be parsed are dropped rather
// than carried with a stale orientation.
ImageMetadata metadataForUprightOutput(const ImageMetadata& metadata, std::int64_t width,
                                       std::int64_t height);

} // namespace corvane::platform
