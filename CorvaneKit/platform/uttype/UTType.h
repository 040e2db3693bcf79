#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// Identifiers of the abstract types that callers test conformance against.
namespace uttype {
inline constexpr std::string_view item = "public.item";
inline constexpr std::string_view data = "public.data";
inline constexpr std::string_view directory = "public.directory";
inline constexpr std::string_view package = "com.apple.package";
inline constexpr std::string_view image = "public.image";
inline constexpr std::string_view pdf = "com.adobe.pdf";
inline constexpr std::string_view audio = "public.audio";
inline constexpr std::string_view movie = "public.movie";
inline constexpr std::string_view video = "public.video";

// Image types the engine reads or writes. `aomediaAVIF` is another name for
// AVIF that some callers use; it conforms to `avif`.
inline constexpr std::string_view png = "public.png";
inline constexpr std::string_view jpeg = "public.jpeg";
inline constexpr std::string_view tiff = "public.tiff";
inline constexpr std::string_view gif = "com.compuserve.gif";
inline constexpr std::string_view heif = "public.heif";
inline constexpr std::string_view heic = "public.heic";
inline constexpr std::string_view avif = "public.avif";
inline constexpr std::string_view aomediaAVIF = "org.aomedia.avif";
inline constexpr std::string_view webP = "org.webmproject.webp";
inline constexpr std::string_view jpeg2000 = "public.jpeg-2000";
inline constexpr std::string_view jpegXL = "public.jpeg-xl";
inline constexpr std::string_view svg = "public.svg-image";
inline constexpr std::string_view openEXR = "com.ilm.openexr-image";
} // namespace uttype

// One uniform type: its identifier, the file extensions that name it
// (lower-case, preferred first), its MIME type and the description shown to
// people. `parents` are the types it directly conforms to; `supertypes` is the
// full set, filled in by the table that holds the type.
struct UTType {
    std::string identifier;
    std::vector<std::string> filenameExtensions;
    std::optional<std::string> preferredMIMEType;
    std::optional<std::string> localizedDescription;
    std::vector<std::string> parents;
    std::vector<std::string> supertypes;

    std::optional<std::string> preferredFilenameExtension() const;

    // True when this type is `identifier` or descends from it.
    bool conforms(std::string_view identifier) const;

    bool operator==(const UTType&) const = default;
};

// A fixed set of types. Identifiers compare exactly; extensions compare
// without regard to ASCII letter case. The first type that claims an
// extension is the one an extension lookup finds.
class TypeTable {
public:
    // Types declared with their direct parents; the table works out every
    // type's supertypes (a parent missing from the table still counts, it
    // just has no parents of its own).
    explicit TypeTable(std::vector<UTType> types);

    // The table of every type this system knows: the images it reads or
    // writes, PDF, the movies the media engine or the FFmpeg bridge can
    // open, and folder packages.
    static const TypeTable& standard();

    const UTType* type(std::string_view identifier) const;

    // The first type naming `extension` (no dot) that conforms to
    // `conformingTo`; nothing when none does.
    const UTType* typeForExtension(std::string_view extension,
                                   std::string_view conformingTo = uttype::data) const;

    // True when a folder with this extension is a package, which a folder
    // walk treats as one opaque item and never enters.
    bool isPackageExtension(std::string_view extension) const;

    const std::vector<UTType>& types() const { return types_; }

private:
    std::vector<UTType> types_;
};

} // namespace corvane::platform
