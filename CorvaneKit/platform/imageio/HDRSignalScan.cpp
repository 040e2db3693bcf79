/*
 * Reads the colour signals of PNG and HEIF/AVIF files from an already open descriptor without
 * decoding any pixels. pngCICP walks the PNG chunk list with positioned reads until it meets a
 * cICP chunk or the image data. heifFindings hands libheif a FileReader over the same descriptor,
 * then asks the primary image for its nclx profile and for a gain-map auxiliary image. Every code
 * point found goes through isKnownCICP, and only the PNG path demands the identity matrix. Any
 * read or parse failure yields an empty result rather than an error, and pread leaves the
 * descriptor's own file offset where it was.
 */
#include "CorvaneKit/platform/imageio/HDRSignalScan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <libheif/heif.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvane::platform::hdrscan {

namespace {

// Loops because pread may return fewer bytes than asked; a return of 0 (end of file before `size`
// bytes) or -1 fails the whole read, so a partly filled buffer is never reported as success.
bool readAt(int fd, std::int64_t offset, void* data, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// Most significant byte first, as PNG stores chunk lengths: bytes 00 00 00 0D give 13.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// libheif reads through this, so the file is not opened a second time. Its
// reads are many and small (box headers), so they are served from a window
// of the file read in large blocks.
struct FileReader {
    // Reads of at least this size skip the window (see copy), so the window never holds more than
    // one block.
    static constexpr std::size_t blockSize = 256 * 1024;

    int fd = -1;
    // File length taken from fstat before libheif starts; copy, seek and waitForFileSize all bound
    // their answers by it.
    std::int64_t size = 0;
    std::int64_t position = 0;
    std::vector<std::uint8_t> window;
    // File offset of window[0]; while the window is empty it covers no offset, so the first copy
    // always triggers a fill.
    std::int64_t windowStart = 0;

    // Loads up to one block from `offset`, less near the end: with size 300 KiB and offset 200 KiB
    // it reads 100 KiB. On failure the window is emptied so no stale bytes are served.
    bool fill(std::int64_t offset) {
        const auto length =
            static_cast<std::size_t>(std::min<std::int64_t>(blockSize, size - offset));
        window.resize(length);
        windowStart = offset;
        if (!readAt(fd, offset, window.data(), length)) {
            window.clear();
            return false;
        }
        return true;
    }

    bool copy(void* data, std::size_t length) {
        auto* out = static_cast<std::uint8_t*>(data);
        // Written as `length > size - position` so the bound cannot overflow; a read past the end
        // fails here before the file is touched.
        if (position < 0 || static_cast<std::int64_t>(length) > size - position) {
            return false;
        }
        if (length >= blockSize) { // large reads bypass the window
            if (!readAt(fd, position, out, length)) {
                return false;
            }
            position += static_cast<std::int64_t>(length);
            return true;
        }
        while (length > 0) {
            const std::int64_t windowEnd = windowStart + static_cast<std::int64_t>(window.size());
            // Outside the window the loop refills from `position` and restarts, so the copy below
            // always sees a window that contains `position`.
            if (position < windowStart || position >= windowEnd) {
                if (!fill(position)) {
                    return false;
                }
                continue;
            }
            const auto offset = static_cast<std::size_t>(position - windowStart);
            // A read that straddles the window's end takes what remains, and the next pass
            // refills: window [0, 262144), position 262140, length 8 copies 4 bytes, then fills
            // from 262144.
            const std::size_t chunk = std::min(length, window.size() - offset);
            std::memcpy(out, window.data() + offset, chunk);
            out += chunk;
            length -= chunk;
            position += static_cast<std::int64_t>(chunk);
        }
        return true;
    }

    // These static functions adapt FileReader to libheif's callbacks, which pass the object back
    // as `self`; read and seek answer 0 for success and 1 for failure.
    static std::int64_t getPosition(void* self) { return static_cast<FileReader*>(self)->position; }

    static int read(void* data, std::size_t size, void* self) {
        return static_cast<FileReader*>(self)->copy(data, size) ? 0 : 1;
    }

    static int seek(std::int64_t position, void* self) {
        auto* reader = static_cast<FileReader*>(self);
        // Seeking to exactly `size` (end of file) is allowed; any offset past it fails.
        if (position < 0 || position > reader->size) {
            return 1;
        }
        reader->position = position;
        return 0;
    }

    // The whole file is already present, so any target up to its length counts as reached and
    // anything larger as beyond end of file.
    static heif_reader_grow_status waitForFileSize(std::int64_t target, void* self) {
        return target > static_cast<FileReader*>(self)->size
                   ? heif_reader_grow_status_size_beyond_eof
                   : heif_reader_grow_status_size_reached;
    }
};

struct FreeContext {
    void operator()(heif_context* context) const noexcept { heif_context_free(context); }
};
struct ReleaseHandle {
    void operator()(heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
};
using HandlePtr = std::unique_ptr<heif_image_handle, ReleaseHandle>;

struct FreeNclx {
    void operator()(heif_color_profile_nclx* nclx) const noexcept {
        heif_nclx_color_profile_free(nclx);
    }
};

std::optional<CICP> nclxOf(const heif_image_handle* image) {
    heif_color_profile_nclx* raw = nullptr;
    const heif_error status = heif_image_handle_get_nclx_color_profile(image, &raw);
    // libheif hands over the profile even when it refuses its values.
    const std::unique_ptr<heif_color_profile_nclx, FreeNclx> nclx(raw);
    if (status.code != heif_error_Ok || !nclx) {
        return std::nullopt;
    }
    // full_range_flag is widened to the same 16-bit fields as the others so the result compares
    // like a PNG or ICC signal.
    const CICP cicp{static_cast<std::uint16_t>(nclx->color_primaries),
                    static_cast<std::uint16_t>(nclx->transfer_characteristics),
                    static_cast<std::uint16_t>(nclx->matrix_coefficients),
                    static_cast<std::uint16_t>(nclx->full_range_flag)};
    // `false` because an nclx box may carry a non-identity matrix, which PNG must not.
    if (!isKnownCICP(cicp, false)) {
        return std::nullopt;
    }
    return cicp;
}

bool hasGainMapAuxiliary(const heif_image_handle* image) {
    // Alpha and depth auxiliaries are filtered out, so only the remaining ones are inspected.
    const int options = LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA | LIBHEIF_AUX_IMAGE_FILTER_OMIT_DEPTH;
    const int count = heif_image_handle_get_number_of_auxiliary_images(image, options);
    if (count <= 0) {
        return false;
    }
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    // `listed` may fall short of `count`; only the listed ids are read, and a handle that fails to
    // open or has no type is skipped rather than ending the search.
    const int listed =
        heif_image_handle_get_list_of_auxiliary_image_IDs(image, options, ids.data(), count);
    for (int i = 0; i < listed; ++i) {
        heif_image_handle* raw = nullptr;
        if (heif_image_handle_get_auxiliary_image_handle(image, ids[static_cast<std::size_t>(i)],
                                                         &raw)
                .code != heif_error_Ok) {
            continue;
        }
        HandlePtr auxiliary(raw);
        const char* type = nullptr;
        if (heif_image_handle_get_auxiliary_type(auxiliary.get(), &type).code != heif_error_Ok ||
            type == nullptr) {
            continue;
        }
        // Matches "hdrgainmap" anywhere in the auxiliary type; the type string is freed before
        // either outcome returns.
        const bool gainMap = std::string_view(type).find("hdrgainmap") != std::string_view::npos;
        heif_image_handle_free_auxiliary_types(auxiliary.get(), &type);
        if (gainMap) {
            return true;
        }
    }
    return false;
}

} // namespace

// Each field is checked against fixed sets, and fullRange must be 0 or 1. Example: (9, 16, 9, 0)
// passes with rgbCarrier false, because 9 lies in 4..12, 16 in 4..18 and 9 in 4..14; with
// rgbCarrier true the matrix must be 0, so it fails. A primaries or transfer value of 3 always
// fails.
bool isKnownCICP(const CICP& cicp, bool rgbCarrier) {
    const auto p = cicp.primaries;
    const auto t = cicp.transfer;
    const auto m = cicp.matrix;
    const bool primaries = p == 1 || p == 2 || (p >= 4 && p <= 12) || p == 22;
    const bool transfer = t == 1 || t == 2 || (t >= 4 && t <= 18);
    const bool matrix = rgbCarrier ? m == 0 : (m <= 2 || (m >= 4 && m <= 14));
    return primaries && transfer && matrix && cicp.fullRange <= 1;
}

std::optional<CICP> pngCICP(int fd) {
    static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P',  'N',  'G',
                                                           '\r', '\n', 0x1A, '\n'};
    std::array<std::uint8_t, 8> head{};
    // A short file or one whose first eight bytes differ from the PNG signature has no cICP.
    if (!readAt(fd, 0, head.data(), head.size()) || head != signature) {
        return std::nullopt;
    }
    // cICP must come before the image data, so the walk ends at the first
    // IDAT; the bound keeps a file of countless tiny chunks cheap.
    std::int64_t offset = 8;
    for (int chunk = 0; chunk < 4096; ++chunk) {
        std::array<std::uint8_t, 8> header{};
        if (!readAt(fd, offset, header.data(), header.size())) {
            return std::nullopt;
        }
        const std::uint32_t length = bigEndian32(header.data());
        const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
        // Lengths above 2^31-1 are invalid in PNG and also keep the offset arithmetic bounded.
        if (length > 0x7FFFFFFFu || type == "IDAT" || type == "IEND") {
            return std::nullopt;
        }
        if (type == "cICP") {
            std::array<std::uint8_t, 4> data{};
            // A cICP chunk of any length but 4 is malformed and ends the search rather than being
            // skipped.
            if (length != data.size() || !readAt(fd, offset + 8, data.data(), data.size())) {
                return std::nullopt;
            }
            const CICP cicp{data[0], data[1], data[2], data[3]};
            if (!isKnownCICP(cicp, true)) {
                return std::nullopt;
            }
            return cicp;
        }
        // The next chunk follows the 4-byte length, 4-byte type, data and 4-byte CRC, and the CRC
        // is not checked: a 13-byte chunk at offset 8 puts the next one at 33.
        offset += 12 + static_cast<std::int64_t>(length);
    }
    return std::nullopt;
}

// Any failure returns default findings: no nclx and no gain map.
HeifFindings heifFindings(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return {};
    }
    FileReader file;
    file.fd = fd;
    file.size = static_cast<std::int64_t>(status.st_size);
    heif_reader reader{};
    // `file` is declared before `context`, so the context, which reads through it, is destroyed
    // first, and the primary handle is destroyed before both.
    reader.reader_api_version = 1;
    reader.get_position = &FileReader::getPosition;
    reader.read = &FileReader::read;
    reader.seek = &FileReader::seek;
    reader.wait_for_file_size = &FileReader::waitForFileSize;

    std::unique_ptr<heif_context, FreeContext> context(heif_context_alloc());
    if (!context || heif_context_read_from_reader(context.get(), &reader, &file, nullptr).code !=
                        heif_error_Ok) {
        return {};
    }
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) {
        return {};
    }
    HandlePtr primary(raw);
    return HeifFindings{nclxOf(primary.get()), hasGainMapAuxiliary(primary.get())};
}

// A plain substring search, so either namespace URI anywhere in the packet counts, without parsing
// the XML.
bool xmpDeclaresGainMap(std::string_view xmp) {
    return xmp.find("http://ns.adobe.com/hdr-gain-map/1.0/") != std::string_view::npos ||
           xmp.find("http://ns.apple.com/HDRGainMap/1.0/") != std::string_view::npos;
}

} // namespace corvane::platform::hdrscan
