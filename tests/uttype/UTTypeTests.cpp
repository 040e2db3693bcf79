#include "CorvaneKit/platform/uttype/UTType.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

const TypeTable& table() {
    return TypeTable::standard();
}

TEST(UTType, ConformanceFollowsTheWholeChain) {
    struct Case {
        std::string_view identifier;
        std::string_view parent;
        bool conforms;
    };
    const Case cases[] = {
        {"public.heic", uttype::image, true}, // through public.heif
        {"org.aomedia.avif", uttype::image, true},
        {"public.png", uttype::data, true},
        {"com.adobe.pdf", uttype::pdf, true},
        {"com.adobe.pdf", uttype::image, false},
        {"com.adobe.pdf", uttype::data, true},
        {"org.matroska.mkv", uttype::movie, true},
        {"public.mpeg-4", uttype::data, true},
        {"public.mpeg-4", uttype::image, false},
        {"public.mpeg-4-audio", uttype::movie, false},
        {"com.apple.photos.library", uttype::package, true},
        {"com.apple.photos.library", uttype::data, false},
        {"public.image", uttype::image, true},
    };
    for (const Case& c : cases) {
        const UTType* type = table().type(c.identifier);
        ASSERT_NE(type, nullptr) << c.identifier;
        EXPECT_EQ(type->conforms(c.parent), c.conforms) << c.identifier << " -> " << c.parent;
    }
}

TEST(UTType, IdentifiersCompareExactly) {
    EXPECT_NE(table().type("public.png"), nullptr);
    EXPECT_EQ(table().type("public.PNG"), nullptr);
    EXPECT_EQ(table().type("public.webp"), nullptr);
    EXPECT_EQ(table().type(""), nullptr);
}

TEST(UTType, ExtensionLookupIgnoresCaseAndHonoursTheConformanceFilter) {
    struct Case {
        std::string_view extension;
        std::string_view conformingTo;
        const char* expected; // nullptr: no type
    };
    const Case cases[] = {
        {"JPG", uttype::data, "public.jpeg"},
        {"jpe", uttype::data, "public.jpeg"},
        {"avif", uttype::data, "public.avif"}, // never the other AVIF name
        {"Tif", uttype::image, "public.tiff"},
        {"MOV", uttype::movie, "com.apple.quicktime-movie"},
        {"3g2", uttype::movie, "public.3gpp2"},
        {"mkv", uttype::data, "org.matroska.mkv"},
        {"m4a", uttype::movie, nullptr}, // audio only
        {"webm", uttype::data, nullptr}, // neither video reader opens it
        {"avi", uttype::data, nullptr},
        {"pdf", uttype::image, nullptr},
        {"app", uttype::data, nullptr}, // a package is a folder, not data
        {"app", uttype::package, "com.apple.application-bundle"},
        {"", uttype::data, nullptr},
        {"png.", uttype::data, nullptr},
    };
    for (const Case& c : cases) {
        const UTType* type = table().typeForExtension(c.extension, c.conformingTo);
        if (c.expected == nullptr) {
            EXPECT_EQ(type, nullptr) << c.extension;
        } else {
            ASSERT_NE(type, nullptr) << c.extension;
            EXPECT_EQ(type->identifier, c.expected);
        }
    }
}

TEST(UTType, PackageExtensions) {
    for (std::string_view extension : {"app", "APP", "bundle", "framework", "photoslibrary"}) {
        EXPECT_TRUE(table().isPackageExtension(extension)) << extension;
    }
    for (std::string_view extension : {"png", "mov", "pdf", "", "folder"}) {
        EXPECT_FALSE(table().isPackageExtension(extension)) << extension;
    }
}

TEST(UTType, PreferredExtensionAndDescription) {
    const UTType* jpeg = table().type("public.jpeg");
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->preferredFilenameExtension(), "jpeg");
    EXPECT_EQ(jpeg->preferredMIMEType, "image/jpeg");
    EXPECT_EQ(jpeg->localizedDescription, "JPEG image");

    const UTType* image = table().type(uttype::image);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->preferredFilenameExtension(), std::nullopt);
}

TEST(UTType, TableSurvivesCyclesAndMissingParents) {
    const TypeTable custom({
        UTType{"a", {"a"}, std::nullopt, std::nullopt, {"b"}, {}},
        UTType{"b", {"b"}, std::nullopt, std::nullopt, {"a", "outside"}, {}},
    });
    const UTType* a = custom.type("a");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->conforms("b"));
    EXPECT_TRUE(a->conforms("outside"));
    EXPECT_EQ(a->supertypes.size(), 2U); // itself is not its own supertype
    EXPECT_EQ(custom.typeForExtension("B", "outside")->identifier, "b");
}

} // namespace
} // namespace corvane::platform
