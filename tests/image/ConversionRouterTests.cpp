/*
 * Checks how ConversionRouter picks a backend for an output type identifier. The WebP identifier
 * goes to the router's own WebP backend, identifiers the image library lists go to imageIO, and
 * anything else throws unsupportedOutput. routeOf turns each lookup into a Route value by
 * comparing the returned reference with the router's two members, so the table test can state
 * every outcome in one column. The second test then runs a real 12 by 8 conversion for every
 * catalog output format through the backend that routeOf reported.
 */
#include "CorvaneKit/image/ConversionRouter.h"
#include "CorvaneKit/image/FormatCatalog.h"
#include "tests/image/PreparationFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace preparation;
using fixtures::TempDir;

enum class Route { webP, imageIO, refused };

// Identity, not equality, is compared, so a copy of a backend would count as neither route. A
// lookup that returns neither member fails the EXPECT_EQ but still reports imageIO. A refusal must
// carry the identifier exactly as it was passed.
Route routeOf(const ConversionRouter& router, const std::string& identifier) {
    try {
        const ConversionBackend& backend = router.backend(identifier);
        if (&backend == &router.webP) {
            return Route::webP;
        }
        EXPECT_EQ(&backend, &router.imageIO);
        return Route::imageIO;
    } catch (const CorvaneError& error) {
        EXPECT_EQ(error.errorCase(), CorvaneError::Case::unsupportedOutput);
        EXPECT_EQ(error.text(), identifier);
        EXPECT_EQ(error.message(), "This computer cannot write " + identifier + ".");
        return Route::refused;
    }
}

TEST(ConversionRouterTest, RoutesByExactIdentifier) {
    // A machine whose image library writes PNG and JPEG, lists AVIF only
    // under its alternate name, and could write WebP itself.
    const ConversionRouter router{
        ImageIOBackend({"public.png", "public.jpeg", "org.aomedia.avif", "org.webmproject.webp"}),
        WebPBackend()};
    // With an empty list the image library writes nothing, which isolates the WebP route.
    const ConversionRouter withoutNative{ImageIOBackend(std::set<std::string>{}), WebPBackend()};
    struct Case {
        const ConversionRouter* router;
        std::string identifier;
        Route expected;
    };
    // Matching is on exact text, so different capitals, a trailing space and the public.webp
    // spelling are all refused. public.avif is accepted only while the library lists
    // org.aomedia.avif, as the withoutNative rows show.
    const Case cases[] = {
        {&router, "org.webmproject.webp", Route::webP},
        {&withoutNative, "org.webmproject.webp", Route::webP},
        {&router, "public.png", Route::imageIO},
        {&router, "public.avif", Route::imageIO},
        {&router, "org.aomedia.avif", Route::imageIO},
        {&router, "public.gif", Route::refused},
        {&router, "Public.PNG", Route::refused},
        {&router, "public.png ", Route::refused},
        {&router, "public.webp", Route::refused},
        {&router, "", Route::refused},
        {&withoutNative, "public.avif", Route::refused},
        {&withoutNative, "public.png", Route::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.identifier + "\"");
        EXPECT_EQ(routeOf(*c.router, c.identifier), c.expected);
    }
}

TEST(ConversionRouterTest, EveryCatalogFormatReachesABackendThatWritesIt) {
    TempDir dir;
    const auto source = dir / "source.png";
    fixtures::save(fixtures::quadrants(12, 8, true).get(), source);
    const ConversionRouter router;
    const FormatCatalog catalog(true);
    // Without the WebP entry the loop would never exercise the WebP branch of expected.
    ASSERT_NE(catalog.format("org.webmproject.webp"), std::nullopt);
    for (const ImageFormat& format : catalog.outputFormats) {
        SCOPED_TRACE(format.identifier);
        const Route expected =
            format.identifier == FormatCatalog::webPIdentifier ? Route::webP : Route::imageIO;
        ASSERT_EQ(routeOf(router, format.identifier), expected);
        const auto destination = dir / ("out." + format.preferredExtension);
        const BackendResult result =
            router.backend(format.identifier)
                .convert(jobFor(source, {{12, 8}, true}, settingsFor(format.identifier)),
                         destination, {});
        // The pixel size must come through unchanged, and fileSize must equal the bytes actually
        // on disk.
        EXPECT_EQ(result.pixelSize, PixelSize(12, 8));
        EXPECT_EQ(result.fileSize, static_cast<std::int64_t>(fs::file_size(destination)));
    }
}

} // namespace
