#include "CorvaneKit/platform/imageio/ImageLibrary.h"

#include "CorvaneKit/platform/foundation/SystemInfo.h"
#include "CorvaneKit/platform/imageio/VipsSupport.h"
#include "CorvaneKit/platform/uttype/UTType.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <libheif/heif.h>
#include <mutex>
#include <vips/vips.h>

namespace corvane::platform {
namespace {

// A loader that may run: the class that roots its variants (file, buffer,
// source), its name prefix as an image's "vips-loader" shows it, and the type
// it reads. The HEIF loader reads three types, told apart by codec.
struct AllowedLoader {
    const char* className;
    std::string_view prefix;
    std::string_view identifier;
};

constexpr std::array allowedLoaders{
    AllowedLoader{"VipsForeignLoadPng", "pngload", uttype::png},
    AllowedLoader{"VipsForeignLoadJpeg", "jpegload", uttype::jpeg},
    AllowedLoader{"VipsForeignLoadHeif", "heifload", uttype::heif},
    AllowedLoader{"VipsForeignLoadTiff", "tiffload", uttype::tiff},
    AllowedLoader{"VipsForeignLoadNsgif", "gifload", uttype::gif},
    AllowedLoader{"VipsForeignLoadWebp", "webpload", uttype::webP},
    AllowedLoader{"VipsForeignLoadJp2k", "jp2kload", uttype::jpeg2000},
    AllowedLoader{"VipsForeignLoadJxl", "jxlload", uttype::jpegXL},
    AllowedLoader{"VipsForeignLoadPdf", "pdfload", uttype::pdf},
    AllowedLoader{"VipsForeignLoadSvg", "svgload", uttype::svg},
    AllowedLoader{"VipsForeignLoadOpenexr", "openexrload", uttype::openEXR},
};

bool isHeif(const AllowedLoader& loader) {
    return loader.prefix == "heifload";
}

// Savers that hand work to other programs; blocked although nothing here
// calls them, so that no save by file name can reach them either.
constexpr std::array blockedSavers{"VipsForeignSaveMagick"};

bool classExists(const char* className) {
    return g_type_from_name(className) != 0;
}

bool operationExists(const char* nickname) {
    return vips_type_find("VipsOperation", nickname) != 0;
}

bool hasHeifDecoder(heif_compression_format format) {
    return heif_have_decoder_for_format(format) != 0;
}

bool hasHeifEncoder(heif_compression_format format) {
    return operationExists("heifsave") && heif_have_encoder_for_format(format) != 0;
}

// Threads one image pipeline may use. A batch runs up to half the processors
// as workers (at most four), so each image gets its share of the rest.
int threadsPerImage(int processors) {
    const int workers = std::clamp(processors / 2, 1, 4);
    return std::max(1, processors / workers);
}

void restrictLoaders() {
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const AllowedLoader& loader : allowedLoaders) {
        if (classExists(loader.className)) {
            vips_operation_block_set(loader.className, FALSE);
        }
    }
    for (const char* saver : blockedSavers) {
        if (classExists(saver)) {
            vips_operation_block_set(saver, TRUE);
        }
    }
}

void dropMessage(const gchar* /*domain*/, GLogLevelFlags /*level*/, const gchar* /*message*/,
                 gpointer /*data*/) {}

// A damaged file makes libvips warn once per row or tile ("not enough data",
// "error in tile ..."), which floods the terminal for nothing: the decode
// fails and says why through vips_error_buffer, which this leaves alone.
void quietWarnings() {
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      dropMessage, nullptr);
}

bool startLibrary() {
    quietWarnings();
    if (VIPS_INIT("corvane") != 0) {
        vipsdetail::logAndClearVipsError(__func__);
        return false;
    }
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    if (std::getenv("VIPS_CONCURRENCY") == nullptr) {
        vips_concurrency_set(threadsPerImage(activeProcessorCount()));
    }
    restrictLoaders();
    return true;
}

void appendIf(std::vector<std::string>& list, bool condition, std::string_view identifier) {
    if (condition) {
        list.emplace_back(identifier);
    }
}

std::vector<std::string> probeReadable() {
    std::vector<std::string> identifiers;
    if (!initializeImageLibrary()) {
        return identifiers;
    }
    for (const AllowedLoader& loader : allowedLoaders) {
        if (!classExists(loader.className)) {
            continue;
        }
        if (!isHeif(loader)) {
            identifiers.emplace_back(loader.identifier);
            continue;
        }
        const bool hevc = hasHeifDecoder(heif_compression_HEVC);
        appendIf(identifiers, hevc, uttype::heic);
        appendIf(identifiers, hevc, uttype::heif);
        appendIf(identifiers, hasHeifDecoder(heif_compression_AV1), uttype::avif);
    }
    return identifiers;
}

// PDF pages are drawn by the image destination with cairo, which is linked
// in, so PDF output needs no probe.
constexpr bool destinationWritesPDF = true;

} // namespace

bool initializeImageLibrary() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = startLibrary(); });
    return started;
}

const std::vector<std::string>& readableImageTypeIdentifiers() {
    static const std::vector<std::string> identifiers = probeReadable();
    return identifiers;
}

const std::vector<std::string>& writableImageTypeIdentifiers() {
    static const std::vector<std::string> identifiers = probeWritableImageTypeIdentifiers();
    return identifiers;
}

std::vector<std::string> probeWritableImageTypeIdentifiers() {
    std::vector<std::string> identifiers;
    if (!initializeImageLibrary()) {
        return identifiers;
    }
    appendIf(identifiers, operationExists("pngsave"), uttype::png);
    appendIf(identifiers, operationExists("jpegsave"), uttype::jpeg);
    appendIf(identifiers, hasHeifEncoder(heif_compression_HEVC), uttype::heic);
    appendIf(identifiers, hasHeifEncoder(heif_compression_AV1), uttype::avif);
    appendIf(identifiers, operationExists("tiffsave"), uttype::tiff);
    appendIf(identifiers, operationExists("gifsave"), uttype::gif);
    appendIf(identifiers, operationExists("jp2ksave"), uttype::jpeg2000);
    appendIf(identifiers, operationExists("jxlsave"), uttype::jpegXL);
    appendIf(identifiers, destinationWritesPDF, uttype::pdf);
    return identifiers;
}

std::optional<std::string> typeIdentifierForLoader(std::string_view loader,
                                                   std::string_view heifCompression) {
    auto allowed =
        std::find_if(allowedLoaders.begin(), allowedLoaders.end(),
                     [&](const AllowedLoader& l) { return loader.starts_with(l.prefix); });
    if (allowed == allowedLoaders.end()) {
        return std::nullopt;
    }
    if (!isHeif(*allowed)) {
        return std::string(allowed->identifier);
    }
    if (heifCompression == "av1") {
        return std::string(uttype::avif);
    }
    return std::string(heifCompression == "hevc" ? uttype::heic : uttype::heif);
}

} // namespace corvane::platform
