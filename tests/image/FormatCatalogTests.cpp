/*
 * Tests FormatCatalog and makeImageFormat. A catalog is built from a WebP flag, a readable list
 * and a writable list. Its outputFormats folds both AVIF names into public.avif, adds WebP when
 * asked, drops types that are neither images nor PDF, and orders the fixed common formats first
 * and the rest by case-insensitive display name. commonFormats and otherFormats split that list,
 * format() looks identifiers up exactly, and inputTypeIdentifiers keeps each readable identifier
 * once. The helpers reduce catalogs to identifier lists and counts so each expectation is one
 * comparison, and the last test runs the same checks on this machine's real catalog and its JSON
 * form.
 */
#include "CorvaneKit/image/FormatCatalog.h"
#include "CorvaneKit/platform/foundation/JsonCoding.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unordered_set>

namespace corvane {
namespace {

using platform::TypeTable;
using platform::UTType;

// Keeps the catalog's order, so tests can compare both membership and ordering in one vector
// comparison.
std::vector<std::string> identifiersOf(const std::vector<ImageFormat>& formats) {
    std::vector<std::string> identifiers;
    for (const ImageFormat& format : formats) {
        identifiers.push_back(format.identifier);
    }
    return identifiers;
}

// Counts exact matches only, so an expected 1 proves the format is present and not duplicated, and
// an expected 0 proves it is absent.
long countOf(const std::vector<ImageFormat>& formats, std::string_view identifier) {
    return std::count_if(formats.begin(), formats.end(),
                         [&](const ImageFormat& f) { return f.identifier == identifier; });
}

// Passes an empty readable list, since these tests look only at outputs; includeWebP defaults to
// true, so a test must pass false to see the catalog without the extra WebP entry.
FormatCatalog catalogWriting(std::vector<std::string> writable, bool includeWebP = true) {
    return FormatCatalog(includeWebP, {}, std::move(writable));
}

// Builds a type table entry tagged with public.image and the given extensions and description; an
// empty extension list or a missing description drives the fallbacks checked in
// FallsBackWhenTheTypeLacksExtensionOrDescription.
UTType imageType(std::string identifier, std::vector<std::string> extensions,
                 std::optional<std::string> description) {
    return UTType{std::move(identifier),  std::move(extensions), std::nullopt,
                  std::move(description), {"public.image"},      {}};
}

// The three lists cover both names with another type, both names in reverse order, and the
// alternate name alone; each must give exactly one public.avif and no org.aomedia.avif, so neither
// order nor the shared name's presence changes the result.
TEST(FormatCatalog, ListsAVIFOnceUnderTheSharedName) {
    for (const auto& writable :
         std::vector<std::vector<std::string>>{{"org.aomedia.avif", "public.avif", "public.png"},
                                               {"public.avif", "org.aomedia.avif"},
                                               {"org.aomedia.avif"}}) {
        const FormatCatalog catalog = catalogWriting(writable);
        EXPECT_EQ(countOf(catalog.outputFormats, "public.avif"), 1);
        EXPECT_EQ(countOf(catalog.outputFormats, "org.aomedia.avif"), 0);
    }
}

// Four combinations of the flag and a native WebP writer, plus the empty list: WebP appears
// exactly once whenever either source supplies it, and never when neither does.
TEST(FormatCatalog, AddsWebPOnlyWhenAskedAndOnlyOnce) {
    EXPECT_EQ(countOf(catalogWriting({"org.webmproject.webp", "public.png"}).outputFormats,
                      "org.webmproject.webp"),
              1);
    EXPECT_EQ(countOf(catalogWriting({"public.png"}, false).outputFormats, "org.webmproject.webp"),
              0);
    // A native WebP writer still shows up without the extra entry.
    EXPECT_EQ(countOf(catalogWriting({"org.webmproject.webp"}, false).outputFormats,
                      "org.webmproject.webp"),
              1);
    // Nothing writable at all still leaves WebP.
    EXPECT_EQ(identifiersOf(catalogWriting({}).outputFormats),
              std::vector<std::string>{"org.webmproject.webp"});
    EXPECT_TRUE(catalogWriting({}, false).outputFormats.empty());
}

// The input order is scrambled on purpose. The first four follow the fixed common order PNG, JPEG,
// HEIC, TIFF, and the rest sort by display name: AVIF, GIF image, JPEG 2000 image, WebP, which
// gives the avif, gif, jpeg-2000, webp order expected here.
TEST(FormatCatalog, CommonFormatsFirstThenTheRestByName) {
    const FormatCatalog catalog =
        catalogWriting({"com.compuserve.gif", "public.tiff", "org.webmproject.webp", "public.heic",
                        "public.jpeg-2000", "public.jpeg", "public.avif", "public.png"});
    EXPECT_EQ(identifiersOf(catalog.outputFormats),
              (std::vector<std::string>{"public.png", "public.jpeg", "public.heic", "public.tiff",
                                        "public.avif", "com.compuserve.gif", "public.jpeg-2000",
                                        "org.webmproject.webp"}));
}

// public.tiff is a common format and so comes first whatever its description. The others sort
// apple, Banana, cherry only if case is ignored; a plain byte comparison would put Banana first,
// because uppercase letters sort before lowercase.
TEST(FormatCatalog, NamesSortIgnoringCase) {
    const TypeTable types(
        {imageType("t.cherry", {"c"}, "cherry"), imageType("t.banana", {"b"}, "Banana"),
         imageType("t.apple", {"a"}, "apple"), imageType("public.tiff", {"tif"}, "TIFF image")});
    const auto formats =
        FormatCatalog::makeOutputFormats({"t.cherry", "t.banana", "public.tiff", "t.apple"}, types);
    EXPECT_EQ(identifiersOf(formats),
              (std::vector<std::string>{"public.tiff", "t.apple", "t.banana", "t.cherry"}));
}

// public.png is listed twice but appears once. The movie, unknown and bundle identifiers are
// dropped. PDF is kept but, not being common, follows PNG.
TEST(FormatCatalog, DropsWritableTypesThatAreNotImagesOrPDF) {
    const FormatCatalog catalog =
        catalogWriting({"com.apple.quicktime-movie", "public.png", "com.example.unknown",
                        "com.adobe.pdf", "com.apple.application-bundle", "public.png"},
                       false);
    EXPECT_EQ(identifiersOf(catalog.outputFormats),
              (std::vector<std::string>{"public.png", "com.adobe.pdf"}));
}

TEST(FormatCatalog, GroupsAndLookup) {
    const FormatCatalog catalog =
        catalogWriting({"public.jpeg-2000", "public.tiff", "com.compuserve.gif", "public.png",
                        "com.adobe.pdf", "public.jpeg"});
    // Copied rather than bound by reference, because the other group is appended to it below.
    std::vector<ImageFormat> regrouped = catalog.commonFormats();
    const std::vector<ImageFormat> others = catalog.otherFormats();
    EXPECT_TRUE(std::all_of(regrouped.begin(), regrouped.end(),
                            [](const ImageFormat& f) { return f.isCommon; }));
    regrouped.insert(regrouped.end(), others.begin(), others.end());
    EXPECT_EQ(regrouped, catalog.outputFormats); // each once, groups in catalog order
    // Building a set from the concatenation needs std::hash for ImageFormat; equal sizes show that
    // no format was listed in both groups.
    EXPECT_EQ(std::unordered_set<ImageFormat>(regrouped.begin(), regrouped.end()).size(),
              regrouped.size());

    ASSERT_TRUE(catalog.format("public.png").has_value());
    EXPECT_EQ(catalog.format("public.png")->displayName, "PNG");
    // Lookup is case-sensitive: changing the case of one letter finds nothing.
    EXPECT_EQ(catalog.format("public.PNG"), std::nullopt);
    // Lookup covers only the formats built from the writable list, not every format
    // makeImageFormat knows.
    EXPECT_EQ(catalog.format("public.heic"), std::nullopt); // not writable here
}

TEST(FormatCatalog, KeepsEveryReadableIdentifier) {
    // The WebP flag is true, yet the expected input set holds only the two listed identifiers; the
    // repeated public.png collapses into one entry.
    const FormatCatalog catalog(true, {"public.png", "com.adobe.pdf", "public.png"}, {});
    EXPECT_EQ(catalog.inputTypeIdentifiers, (std::set<std::string>{"com.adobe.pdf", "public.png"}));
}

// The expected fixed properties per identifier. Both AVIF identifiers share the avif extension and
// the AVIF name, only PNG and TIFF are lossless, and the common group is exactly PNG, JPEG, HEIC
// and TIFF.
TEST(ImageFormat, RowsFollowTheFormatRules) {
    struct Row {
        const char* identifier;
        const char* extension;
        const char* name;
        bool quality;
        bool alpha;
        bool lossless;
        bool common;
    };
    const Row rows[] = {
        {"public.png", "png", "PNG", false, true, true, true},
        {"public.jpeg", "jpg", "JPEG", true, false, false, true},
        {"public.heic", "heic", "HEIC", true, true, false, true},
        {"public.tiff", "tiff", "TIFF", false, true, true, true},
        {"org.webmproject.webp", "webp", "WebP", true, true, false, false},
        {"public.avif", "avif", "AVIF", true, true, false, false},
        {"org.aomedia.avif", "avif", "AVIF", true, true, false, false},
        {"com.adobe.pdf", "pdf", "PDF document", true, true, false, false},
        {"com.compuserve.gif", "gif", "GIF image", false, true, false, false},
        {"public.jpeg-2000", "jp2", "JPEG 2000 image", false, true, false, false},
        {"public.heif", "heif", "HEIF image", false, true, false, false},
    };
    for (const Row& row : rows) {
        const auto format = makeImageFormat(row.identifier);
        ASSERT_TRUE(format.has_value()) << row.identifier;
        EXPECT_EQ(format->identifier, row.identifier);
        EXPECT_EQ(format->preferredExtension, row.extension) << row.identifier;
        EXPECT_EQ(format->displayName, row.name) << row.identifier;
        EXPECT_EQ(format->capabilities.supportsQuality, row.quality) << row.identifier;
        EXPECT_EQ(format->capabilities.supportsAlpha, row.alpha) << row.identifier;
        // Every listed format claims metadata support; the checks below show that only WebP adds a
        // note.
        EXPECT_TRUE(format->capabilities.supportsMetadata) << row.identifier;
        EXPECT_EQ(format->capabilities.isLossless, row.lossless) << row.identifier;
        EXPECT_EQ(format->capabilities.metadataNote.has_value(),
                  std::string_view(row.identifier) == "org.webmproject.webp")
            << row.identifier;
        EXPECT_EQ(format->isCommon, row.common) << row.identifier;
    }
    EXPECT_EQ(makeImageFormat("org.webmproject.webp")->capabilities.metadataNote,
              "WebP preserves the color profile, but EXIF and XMP may not be carried across.");
    // Refusals cover video and bundle types, a case-changed PNG identifier and public.webp, which
    // differs from the org.webmproject.webp identifier that is accepted.
    for (const char* refused :
         {"public.mpeg-4", "public.movie", "com.apple.bundle", "public.PNG", "public.webp", ""}) {
        EXPECT_EQ(makeImageFormat(refused), std::nullopt) << refused;
    }
}

// With no extension the preferred extension becomes image, and with no description the display
// name becomes the extension uppercased: t.bare gives image and IMAGE, and t.xyz gives XYZ.
TEST(ImageFormat, FallsBackWhenTheTypeLacksExtensionOrDescription) {
    const TypeTable types({imageType("t.bare", {}, std::nullopt),
                           imageType("t.named", {}, "Named image"),
                           imageType("t.xyz", {"xyz"}, std::nullopt)});
    const auto bare = makeImageFormat("t.bare", types);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->preferredExtension, "image");
    EXPECT_EQ(bare->displayName, "IMAGE");
    EXPECT_EQ(makeImageFormat("t.named", types)->displayName, "Named image");
    EXPECT_EQ(makeImageFormat("t.xyz", types)->displayName, "XYZ");
    // WebP is accepted even where the type table does not know it.
    const auto webP = makeImageFormat("org.webmproject.webp", types);
    ASSERT_TRUE(webP.has_value());
    EXPECT_EQ(webP->displayName, "WebP");
    // The common formats are not: acceptance comes before the fixed names.
    EXPECT_EQ(makeImageFormat("public.png", types), std::nullopt);
}

// Uses this machine's writers and readers. It expects at least six outputs, the common four first
// in fixed order, and WebP, AVIF and PDF each exactly once.
TEST(FormatCatalog, RealCatalogOnThisMachine) {
    const FormatCatalog catalog(true);
    const std::vector<std::string> identifiers = identifiersOf(catalog.outputFormats);
    ASSERT_GE(identifiers.size(), 6U);
    EXPECT_EQ(
        std::vector<std::string>(identifiers.begin(), identifiers.begin() + 4),
        (std::vector<std::string>{"public.png", "public.jpeg", "public.heic", "public.tiff"}));
    EXPECT_EQ(countOf(catalog.outputFormats, "org.webmproject.webp"), 1);
    EXPECT_EQ(countOf(catalog.outputFormats, "public.avif"), 1);
    EXPECT_EQ(countOf(catalog.outputFormats, "com.adobe.pdf"), 1);
    // A static check that does not depend on this catalog object; it is expected to be true
    // wherever the test runs.
    EXPECT_TRUE(FormatCatalog::supportsAVIFOutput());
    EXPECT_TRUE(catalog.inputTypeIdentifiers.contains("public.heic"));
    EXPECT_TRUE(catalog.inputTypeIdentifiers.contains("org.webmproject.webp"));
    // Every row survives its JSON form; only WebP's carries a note.
    for (const ImageFormat& format : catalog.outputFormats) {
        const std::string text = platform::json::encode(format);
        EXPECT_EQ(platform::json::decode<ImageFormat>(text), format);
        // The key's absence for every other format shows that an empty note is left out of the
        // JSON rather than written out as a value.
        EXPECT_EQ(text.find("metadataNote") != std::string::npos,
                  format.identifier == FormatCatalog::webPIdentifier);
    }
}

} // namespace
} // namespace corvane
