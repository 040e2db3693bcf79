/*
 * Defines the built-in catalogue of uniform types and the table that answers identifier, extension
 * and conformance questions over it. The standard list gives each type only its direct parents.
 * TypeTable's constructor walks those parents to store every type's full supertypes, which
 * conforms then checks by plain lookup. Extension lookups scan the list in order and return the
 * first type that both names the extension and conforms to the requested type, so the list's order
 * settles ties. TypeTable::standard builds that table once and hands out the same instance.
 */
#include "CorvaneKit/platform/uttype/UTType.h"

#include "CorvaneKit/platform/foundation/Text.h"

#include <algorithm>
#include <utility>

namespace corvane::platform {
namespace {

// A linear equality search.
bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Abstract types carry no extensions and no MIME type, so extension lookups never return them.
UTType abstractType(std::string identifier, std::string description,
                    std::vector<std::string> parents) {
    return UTType{std::move(identifier), {}, std::nullopt, std::move(description),
                  std::move(parents),    {}};
}

UTType concreteType(std::string identifier, std::vector<std::string> extensions, std::string mime,
                    std::string description, std::vector<std::string> parents) {
    return UTType{std::move(identifier),  std::move(extensions), std::move(mime),
                  std::move(description), std::move(parents),    {}};
}

// Packages conform to uttype::package, and through it to directory and item, but not to data, so
// the default extension lookup skips them.
UTType packageType(std::string identifier, std::string extension, std::string description) {
    return UTType{std::move(identifier),  {std::move(extension)},         std::nullopt,
                  std::move(description), {std::string(uttype::package)}, {}};
}

std::vector<UTType> standardTypes() {
    const std::string image(uttype::image);
    const std::string movie(uttype::movie);
    // Order matters here: typeForExtension returns the first conforming entry that lists an
    // extension, which is why public.avif precedes org.aomedia.avif.
    return {
        // Abstract types.
        abstractType("public.item", "Item", {}),
        abstractType("public.content", "Content", {}),
        abstractType("public.data", "Data", {"public.item"}),
        abstractType("public.directory", "Folder", {"public.item"}),
        abstractType("com.apple.package", "Package", {"public.directory"}),
        abstractType("public.composite-content", "Document", {"public.content"}),
        abstractType("public.image", "Image", {"public.data", "public.content"}),
        abstractType("public.audiovisual-content", "Audiovisual content",
                     {"public.data", "public.content"}),
        abstractType("public.movie", "Movie", {"public.audiovisual-content"}),
        abstractType("public.video", "Video", {"public.movie"}),
        abstractType("public.audio", "Audio", {"public.audiovisual-content"}),

        // Images read or written through the image library.
        concreteType(std::string(uttype::png), {"png"}, "image/png", "PNG image", {image}),
        concreteType(std::string(uttype::jpeg), {"jpeg", "jpg", "jpe"}, "image/jpeg", "JPEG image",
                     {image}),
        concreteType(std::string(uttype::tiff), {"tiff", "tif"}, "image/tiff", "TIFF image",
                     {image}),
        concreteType(std::string(uttype::gif), {"gif"}, "image/gif", "GIF image", {image}),
        concreteType(std::string(uttype::heif), {"heif", "hif"}, "image/heif", "HEIF image",
                     {image}),
        concreteType(std::string(uttype::heic), {"heic"}, "image/heic", "HEIC image",
                     {std::string(uttype::heif)}),
        concreteType(std::string(uttype::avif), {"avif"}, "image/avif", "AVIF image", {image}),
        // Another name for AVIF; listed after "public.avif" so that the
        // extension finds the name the rest of the system uses.
        concreteType(std::string(uttype::aomediaAVIF), {"avif"}, "image/avif", "AVIF image",
                     {std::string(uttype::avif)}),
        concreteType(std::string(uttype::webP), {"webp"}, "image/webp", "WebP image", {image}),
        concreteType(std::string(uttype::jpeg2000), {"jp2", "j2k", "jpf", "jpx", "j2c", "jpc"},
                     "image/jp2", "JPEG 2000 image", {image}),
        concreteType(std::string(uttype::jpegXL), {"jxl"}, "image/jxl", "JPEG XL image", {image}),
        concreteType(std::string(uttype::svg), {"svg", "svgz"}, "image/svg+xml", "SVG image",
                     {image}),
        concreteType(std::string(uttype::openEXR), {"exr"}, "image/x-exr", "OpenEXR image",
                     {image}),
        concreteType("com.adobe.pdf", {"pdf"}, "application/pdf", "PDF document",
                     {"public.data", "public.composite-content"}),

        // Movies: only containers that the media engine (the QuickTime and
        // MPEG-4 family) or the FFmpeg bridge (Matroska) can open.
        concreteType("com.apple.quicktime-movie", {"mov", "qt"}, "video/quicktime",
                     "QuickTime movie", {movie}),
        concreteType("public.mpeg-4", {"mp4", "mpeg4"}, "video/mp4", "MPEG-4 movie", {movie}),
        concreteType("com.apple.m4v-video", {"m4v"}, "video/x-m4v", "MPEG-4 video", {movie}),
        concreteType("public.3gpp", {"3gp", "3gpp"}, "video/3gpp", "3GPP movie", {movie}),
        concreteType("public.3gpp2", {"3g2", "3gp2"}, "video/3gpp2", "3GPP2 movie", {movie}),
        concreteType("org.matroska.mkv", {"mkv"}, "video/x-matroska", "Matroska video", {movie}),
        concreteType("public.mpeg-4-audio", {"m4a"}, "audio/mp4", "MPEG-4 audio", {"public.audio"}),

        // Folders that behave as one document; a folder walk skips them whole.
        packageType("com.apple.application-bundle", "app", "Application"),
        packageType("com.apple.app-extension", "appex", "Application extension"),
        packageType("com.apple.bundle", "bundle", "Bundle"),
        packageType("com.apple.framework", "framework", "Framework"),
        packageType("com.apple.plugin", "plugin", "Plug-in"),
        packageType("com.apple.kernel-extension", "kext", "Kernel extension"),
        packageType("com.apple.xpc-service", "xpc", "XPC service"),
        packageType("com.apple.photos.library", "photoslibrary", "Photo library"),
        packageType("com.apple.iphoto.library", "photolibrary", "Photo library"),
        packageType("com.apple.aperture.library", "aplibrary", "Photo library"),
        packageType("com.apple.imovie.library", "imovielibrary", "Video library"),
        packageType("com.apple.finalcutpro.library", "fcpbundle", "Video library"),
        packageType("com.apple.logic.project", "logicx", "Music project"),
        packageType("com.apple.rtfd", "rtfd", "Rich text document with attachments"),
        packageType("com.apple.xcode.project", "xcodeproj", "Developer project"),
        packageType("com.apple.xcode.workspace", "xcworkspace", "Developer workspace"),
        packageType("com.apple.xcode.archive", "xcarchive", "Developer archive"),
    };
}

} // namespace

// The first listed extension is the preferred one. Abstract types have none and get nullopt.
std::optional<std::string> UTType::preferredFilenameExtension() const {
    if (filenameExtensions.empty()) {
        return std::nullopt;
    }
    return filenameExtensions.front();
}

// supertypes stays empty until a TypeTable fills it, so a type built by hand conforms only to
// itself.
bool UTType::conforms(std::string_view other) const {
    return identifier == other || contains(supertypes, other);
}

TypeTable::TypeTable(std::vector<UTType> types) : types_(std::move(types)) {
    // types_ already holds every type, so this->type can find parents listed later too. Only
    // parents is read during the walk, so supertypes written for earlier entries does not change
    // the result.
    for (UTType& type : types_) {
        // A depth-first walk over an explicit stack. A name equal to the type itself, or already
        // seen, is skipped, so cycles and shared ancestors end there and each appears once. For
        // public.heic, the walk visits heif, then image, then content before data (taken from the
        // back), then item.
        std::vector<std::string> pending = type.parents;
        std::vector<std::string> seen;
        while (!pending.empty()) {
            std::string next = std::move(pending.back());
            pending.pop_back();
            if (next == type.identifier || contains(seen, next)) {
                continue;
            }
            // A parent missing from the table is still recorded but adds no further ancestors.
            if (const UTType* parent = this->type(next)) {
                pending.insert(pending.end(), parent->parents.begin(), parent->parents.end());
            }
            seen.push_back(std::move(next));
        }
        type.supertypes = std::move(seen);
    }
}

const TypeTable& TypeTable::standard() {
    // Built on the first call. The language guarantees this static is initialised once, even with
    // concurrent callers.
    static const TypeTable table(standardTypes());
    return table;
}

// A linear exact-match search in which the first duplicate wins. types_ never changes after
// construction, so the returned pointer lives as long as the table.
const UTType* TypeTable::type(std::string_view identifier) const {
    auto found = std::find_if(types_.begin(), types_.end(),
                              [&](const UTType& t) { return t.identifier == identifier; });
    return found == types_.end() ? nullptr : &*found;
}

const UTType* TypeTable::typeForExtension(std::string_view extension,
                                          std::string_view conformingTo) const {
    // An empty extension returns nothing, rather than matching a type that lists an empty one.
    if (extension.empty()) {
        return nullptr;
    }
    // For example, "JPG" with the default data finds public.jpeg. "app" finds nothing unless
    // conformingTo is uttype::package or one of its supertypes, such as directory.
    auto found = std::find_if(types_.begin(), types_.end(), [&](const UTType& t) {
        return t.conforms(conformingTo) &&
               std::any_of(
                   t.filenameExtensions.begin(), t.filenameExtensions.end(),
                   [&](const std::string& e) { return equalsIgnoringAsciiCase(e, extension); });
    });
    return found == types_.end() ? nullptr : &*found;
}

bool TypeTable::isPackageExtension(std::string_view extension) const {
    // Matches exactly the entries conforming to uttype::package, which in the standard table are
    // the packageType ones.
    return typeForExtension(extension, uttype::package) != nullptr;
}

} // namespace corvane::platform
