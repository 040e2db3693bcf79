/*
 * Decodes a JPEG 2000 file, either boxed JP2 or a bare J2K codestream, from an open descriptor
 * with OpenJPEG and turns it into a libvips image. decodeWhole detects the format from the first
 * twelve bytes and wires a FileReader into an OpenJPEG stream. It then reads the header, picks a
 * resolution reduction from the requested box, decodes once and checks the components with
 * supported. pack reads each pixel across components at their own subsampling, converts YCbCr to
 * RGB when detected and rescales to the full 8- or 16-bit range. toVips then labels the bands and
 * attaches any ICC profile. The stream, codec and image are held by unique_ptrs with these
 * deleters, so every early return frees them.
 */
#include "CorvaneKit/platform/imageio/Jpeg2000Decode.h"

#include "CorvaneKit/platform/foundation/DebugLog.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <openjpeg.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <vips/vips.h>

namespace corvane::platform::jpeg2000 {

namespace {

// Deleters that let unique_ptr release OpenJPEG objects through their own destroy functions.
struct DestroyStream {
    void operator()(opj_stream_t* stream) const noexcept { opj_stream_destroy(stream); }
};
struct DestroyCodec {
    void operator()(opj_codec_t* codec) const noexcept { opj_destroy_codec(codec); }
};
struct DestroyImage {
    void operator()(opj_image_t* image) const noexcept { opj_image_destroy(image); }
};

// The file read through pread, so the descriptor's own offset is left alone.
struct FileReader {
    int fd = -1;
    // size bounds skip and seek; position is the offset the next pread starts from.
    OPJ_OFF_T size = 0;
    OPJ_OFF_T position = 0;

    // Returns (OPJ_SIZE_T)-1 for both end of file and error, and passes short reads on as they
    // are.
    static OPJ_SIZE_T read(void* buffer, OPJ_SIZE_T length, void* data) {
        auto* file = static_cast<FileReader*>(data);
        const ssize_t got = ::pread(file->fd, buffer, length, file->position);
        if (got <= 0) {
            return static_cast<OPJ_SIZE_T>(-1); // end of stream or error
        }
        file->position += got;
        return static_cast<OPJ_SIZE_T>(got);
    }
    static OPJ_OFF_T skip(OPJ_OFF_T length, void* data) {
        auto* file = static_cast<FileReader*>(data);
        // Refuses any skip that would leave the range [0, size] and returns -1. Landing exactly at
        // size is allowed, and so is seeking there.
        if (file->position + length < 0 || file->position + length > file->size) {
            return -1;
        }
        file->position += length;
        return length;
    }
    static OPJ_BOOL seek(OPJ_OFF_T position, void* data) {
        auto* file = static_cast<FileReader*>(data);
        if (position < 0 || position > file->size) {
            return OPJ_FALSE;
        }
        file->position = position;
        return OPJ_TRUE;
    }
};

// Reads twelve bytes at offset 0, so files shorter than that are refused. A match with the boxed
// header, or a start with the signature bytes, means JP2; a start with the codestream bytes means
// J2K; anything else is absent.
std::optional<OPJ_CODEC_FORMAT> codecFormat(int fd) {
    std::array<unsigned char, 12> head{};
    if (::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) {
        return std::nullopt;
    }
    static constexpr unsigned char boxed[] = {0,   0,   0,    0x0C, 'j',  'P',
                                              ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    static constexpr unsigned char signature[] = {0x0D, 0x0A, 0x87, 0x0A};
    static constexpr unsigned char codestream[] = {0xFF, 0x4F, 0xFF, 0x51};
    if (std::memcmp(head.data(), boxed, sizeof boxed) == 0 ||
        std::memcmp(head.data(), signature, sizeof signature) == 0) {
        return OPJ_CODEC_JP2;
    }
    if (std::memcmp(head.data(), codestream, sizeof codestream) == 0) {
        return OPJ_CODEC_J2K;
    }
    return std::nullopt;
}

// Errors go to the debug log; warnings and info go to ignore and are dropped.
void logError(const char* message, void* /*data*/) {
    debugLog("jpeg2000", message);
}

void ignore(const char* /*message*/, void* /*data*/) {}

// How many times the image may be halved while its longer side still reaches
// the box, within the levels the codestream holds.
OPJ_UINT32 reduction(opj_codec_t* codec, const opj_image_t& image, int box) {
    opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
    // The level count stays at 1, meaning no reduction, when the codestream info or its first tile
    // component is missing.
    OPJ_UINT32 levels = 1;
    if (info != nullptr && info->m_default_tile_info.tccp_info != nullptr) {
        levels = std::max<OPJ_UINT32>(1, info->m_default_tile_info.tccp_info[0].numresolutions);
    }
    opj_destroy_cstr_info(&info);
    const std::int64_t longest = std::max<std::int64_t>(std::int64_t{image.x1} - image.x0,
                                                        std::int64_t{image.y1} - image.y0);
    OPJ_UINT32 factor = 0;
    // Example: with a longest side of 4000, a box of 900 and 6 levels, halving gives 2000 and then
    // 1000, both reaching 900, while 500 does not. The factor is 2, so the decode comes out 1000
    // pixels long. The factor stays below the level count.
    while (factor + 1 < levels && (longest >> (factor + 1)) >= box) {
        ++factor;
    }
    return factor;
}

// Whether three components hold luma and chroma rather than RGB: said so by
// the colour space, or guessed from subsampled second and third components.
bool holdsYCbCr(const opj_image_t& image) {
    if (image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC) {
        return true;
    }
    const bool unspecified =
        image.color_space == OPJ_CLRSPC_UNKNOWN || image.color_space == OPJ_CLRSPC_UNSPECIFIED;
    // Example: an unspecified three-component image whose first component is full size and whose
    // other two are sampled every second column counts as YCbCr.
    return unspecified && image.numcomps == 3 && image.comps[0].dx == 1 && image.comps[1].dx > 1 &&
           image.comps[2].dx > 1;
}

// Accepts 1 to 4 unsigned components that share one precision of 1 to 16 bits, with a
// full-resolution, non-empty first component and decoded data in every component. The first
// component's size becomes the output size. CMYK is refused, since toVips would label its four
// bands as colour plus alpha.
bool supported(const opj_image_t& image) {
    if (image.numcomps < 1 || image.numcomps > 4 || image.color_space == OPJ_CLRSPC_CMYK) {
        return false;
    }
    const opj_image_comp_t& first = image.comps[0];
    if (first.dx != 1 || first.dy != 1 || first.w < 1 || first.h < 1) {
        return false;
    }
    for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.data == nullptr || comp.sgnd != 0 || comp.prec != first.prec || comp.prec < 1 ||
            comp.prec > 16 || comp.dx < 1 || comp.dy < 1 || comp.w < 1 || comp.h < 1) {
            return false;
        }
    }
    return true;
}

// The samples of one pixel, each component read at its own subsampling.
std::array<int, 4> samplesAt(const opj_image_t& image, OPJ_UINT32 x, OPJ_UINT32 y) {
    std::array<int, 4> samples{};
    for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        // Coordinates are divided by each component's subsampling and clamped to its last row and
        // column. Pixels past the edge of a subsampled component therefore reuse its last sample
        // instead of reading beyond it.
        const OPJ_UINT32 cx = std::min(x / comp.dx, comp.w - 1);
        const OPJ_UINT32 cy = std::min(y / comp.dy, comp.h - 1);
        samples[c] = comp.data[static_cast<std::size_t>(cy) * comp.w + cx];
    }
    return samples;
}

// Full-range conversion with BT.601 coefficients. Chroma is centred on half the range (128 for 8
// bits), so Y = 100 with Cb = Cr = 128 gives grey 100, 100, 100. Results may fall outside the
// range, and pack clamps them afterwards.
void toRGB(std::array<int, 4>& samples, int precision) {
    const int offset = 1 << (precision - 1);
    const double y = samples[0];
    const double cb = samples[1] - offset;
    const double cr = samples[2] - offset;
    samples[0] = static_cast<int>(y + 1.402 * cr);
    samples[1] = static_cast<int>(y - 0.344136 * cb - 0.714136 * cr);
    samples[2] = static_cast<int>(y + 1.772 * cb);
}

// Produces interleaved samples row by row over the first component's size. Each value is clamped
// to the source range and rescaled with rounding. Example: 12-bit 2048 into 16 bits gives
// (2048·65535 + 2047) / 4095 = 32776, and 8-bit into 8 bits leaves every value unchanged.
template <class Sample> std::vector<Sample> pack(const opj_image_t& image, int bits) {
    const opj_image_comp_t& first = image.comps[0];
    const int precision = static_cast<int>(first.prec);
    const int top = (1 << precision) - 1;
    const std::int64_t full = (std::int64_t{1} << bits) - 1;
    // Four-component images convert their first three components and pass the fourth through
    // unchanged.
    const bool ycc = image.numcomps >= 3 && holdsYCbCr(image);
    std::vector<Sample> out;
    out.reserve(static_cast<std::size_t>(first.w) * first.h * image.numcomps);
    for (OPJ_UINT32 y = 0; y < first.h; ++y) {
        for (OPJ_UINT32 x = 0; x < first.w; ++x) {
            auto samples = samplesAt(image, x, y);
            if (ycc) {
                toRGB(samples, precision);
            }
            for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
                const std::int64_t value = std::clamp(samples[c], 0, top);
                // Other precisions fill the whole range: 12-bit 4095 becomes 65535.
                out.push_back(static_cast<Sample>((value * full + top / 2) / top));
            }
        }
    }
    return out;
}

VipsImagePtr toVips(const opj_image_t& image) {
    const opj_image_comp_t& first = image.comps[0];
    const int bands = static_cast<int>(image.numcomps);
    // Precision above 8 gives 16-bit storage labelled RGB16 or GREY16; otherwise the storage is
    // 8-bit sRGB or B_W. Three or four bands count as colour. libvips copies the packed buffer, so
    // the vector may go out of scope.
    const bool deep = first.prec > 8;
    VipsImage* raw = nullptr;
    if (deep) {
        const auto samples = pack<std::uint16_t>(image, 16);
        raw = vips_image_new_from_memory_copy(
            samples.data(), samples.size() * sizeof(std::uint16_t), static_cast<int>(first.w),
            static_cast<int>(first.h), bands, VIPS_FORMAT_USHORT);
    } else {
        const auto samples = pack<std::uint8_t>(image, 8);
        raw = vips_image_new_from_memory_copy(samples.data(), samples.size(),
                                              static_cast<int>(first.w), static_cast<int>(first.h),
                                              bands, VIPS_FORMAT_UCHAR);
    }
    const VipsImagePtr pixels(raw);
    if (!pixels) {
        return nullptr;
    }
    const bool colour = bands >= 3;
    const VipsInterpretation interpretation =
        colour ? (deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
               : (deep ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W);
    VipsImage* labelled = nullptr;
    if (vips_copy(pixels.get(), &labelled, "interpretation", interpretation, nullptr) != 0) {
        return nullptr;
    }
    VipsImagePtr result(labelled);
    // Carries the ICC profile found in the JP2 header onto the labelled image, so later colour
    // conversions can use it.
    if (image.icc_profile_buf != nullptr && image.icc_profile_len > 0) {
        vips_image_set_blob_copy(result.get(), VIPS_META_ICC_NAME, image.icc_profile_buf,
                                 image.icc_profile_len);
    }
    return result;
}

} // namespace

// box is the longest side wanted. The resolution is reduced only while the image still reaches
// box, so the result may be larger than box. A missing format, a failed fstat or a box below 1
// gives null before any codec is created.
VipsImagePtr decodeWhole(int fd, int box) {
    struct stat status {};
    const auto format = codecFormat(fd);
    if (!format || ::fstat(fd, &status) != 0 || box < 1) {
        return nullptr;
    }
    FileReader file{fd, static_cast<OPJ_OFF_T>(status.st_size), 0};
    std::unique_ptr<opj_stream_t, DestroyStream> stream(
        opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    std::unique_ptr<opj_codec_t, DestroyCodec> codec(opj_create_decompress(*format));
    if (!stream || !codec) {
        return nullptr;
    }
    // The stream keeps a pointer to the local FileReader with no free function. Because file is
    // declared before stream, it is destroyed after it.
    opj_stream_set_user_data(stream.get(), &file, nullptr);
    opj_stream_set_user_data_length(stream.get(), static_cast<OPJ_UINT64>(status.st_size));
    opj_stream_set_read_function(stream.get(), &FileReader::read);
    opj_stream_set_skip_function(stream.get(), &FileReader::skip);
    opj_stream_set_seek_function(stream.get(), &FileReader::seek);
    opj_set_error_handler(codec.get(), logError, nullptr);
    opj_set_warning_handler(codec.get(), ignore, nullptr);
    opj_set_info_handler(codec.get(), ignore, nullptr);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* header = nullptr;
    if (!opj_setup_decoder(codec.get(), &parameters)) {
        return nullptr;
    }
    // The decoder's own threads share out one image's code blocks, as
    // libvips' threads would share its tiles.
    opj_codec_set_threads(codec.get(), std::max(1, vips_concurrency_get()));
    // A failed header read may still have produced an image, which is destroyed here because no
    // unique_ptr owns it yet.
    if (!opj_read_header(stream.get(), codec.get(), &header)) {
        opj_image_destroy(header);
        return nullptr;
    }
    std::unique_ptr<opj_image_t, DestroyImage> image(header);
    // Any failure leaves the decoder in an unknown state: it is never asked
    // again, the whole image comes from this one call.
    if (!opj_set_decoded_resolution_factor(codec.get(), reduction(codec.get(), *image, box)) ||
        !opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get()) || !supported(*image)) {
        return nullptr;
    }
    return toVips(*image);
}

} // namespace corvane::platform::jpeg2000
