/*
 * Checks the user-facing text of every CorvaneError factory, and that errors can be thrown and
 * caught as std::exception. Most messages use only the last component of the given path, with any
 * trailing separator dropped first, so /in/Album/ becomes Album. unsupportedOutput uses its
 * identifier whole, while cannotCreateOutputDirectory and sandboxAccessRequired keep the full
 * path. Names are inserted byte for byte, with no escaping or repair. what() must return the same
 * text as message().
 */
#include "CorvaneKit/core/CorvaneError.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Case = CorvaneError::Case;

// One factory result, with the case and exact message it must produce.
struct MessageCase {
    CorvaneError error;
    Case expectedCase;
    const char* message;
};

TEST(CorvaneError, EveryMessageIsExact) {
    // videoEncodingUnsupported appends its reason text after the sentence naming the file, and
    // cancelled takes no path at all.
    const MessageCase cases[] = {
        {CorvaneError::unsupportedImage("/in/scan.psd"), Case::unsupportedImage,
         "Unsupported image: scan.psd"},
        {CorvaneError::unsupportedOutput("public.avif"), Case::unsupportedOutput,
         "This computer cannot write public.avif."},
        {CorvaneError::cannotCreateSource("/in/a.jpg"), Case::cannotCreateSource,
         "Could not open a.jpg."},
        {CorvaneError::cannotCreateDestination("/out/.corvane-X.png"),
         Case::cannotCreateDestination, "Could not prepare .corvane-X.png."},
        {CorvaneError::cannotDecode("/in/a.jpg"), Case::cannotDecode, "Could not decode a.jpg."},
        {CorvaneError::cannotFinalize("/out/b.heic"), Case::cannotFinalize,
         "Encoding failed for b.heic."},
        {CorvaneError::invalidDimensions("/in/c.png"), Case::invalidDimensions,
         "Invalid dimensions in c.png."},
        {CorvaneError::cannotCreateOutputDirectory("/Users/me/My Photos/Converted"),
         Case::cannotCreateOutputDirectory,
         "Could not create /Users/me/My Photos/Converted. Grant access to its parent folder."},
        {CorvaneError::cannotCommit("/out/d.png"), Case::cannotCommit, "Could not save d.png."},
        {CorvaneError::sandboxAccessRequired("/media/disk/Exports/"), Case::sandboxAccessRequired,
         "PlumoxEdit needs access to /media/disk/Exports."},
        {CorvaneError::webPEncodingFailed("/in/e.png"), Case::webPEncodingFailed,
         "WebP encoding failed for e.png."},
        {CorvaneError::unsupportedVideo("/in/clip.avi"), Case::unsupportedVideo,
         "Unsupported video: clip.avi"},
        {CorvaneError::losslessTrimUnsupported("/in/clip.mkv"), Case::losslessTrimUnsupported,
         "clip.mkv cannot be trimmed losslessly in this container."},
        {CorvaneError::invalidTrimRange("/in/clip.mov"), Case::invalidTrimRange,
         "Choose a valid start and end time for clip.mov."},
        {CorvaneError::videoEncodingUnsupported("/in/clip.mov", "The codec is not available."),
         Case::videoEncodingUnsupported, "Cannot encode clip.mov. The codec is not available."},
        {CorvaneError::invalidVideoOutput("/out/clip.mp4"), Case::invalidVideoOutput,
         "The media engine created an invalid video output at clip.mp4."},
        {CorvaneError::cancelled(), Case::cancelled, "Conversion cancelled."},
        // Names with dots, colons, spaces and a trailing separator go in unchanged.
        {CorvaneError::cannotDecode("/in/v1.2: final.tar.gz"), Case::cannotDecode,
         "Could not decode v1.2: final.tar.gz."},
        {CorvaneError::cannotCreateSource("/in/Album/"), Case::cannotCreateSource,
         "Could not open Album."},
        {CorvaneError::cannotCreateOutputDirectory("/"), Case::cannotCreateOutputDirectory,
         "Could not create /. Grant access to its parent folder."},
        {CorvaneError::unsupportedImage("/in/caf\xC3\xA9 \xFF.png"), Case::unsupportedImage,
         "Unsupported image: caf\xC3\xA9 \xFF.png"},
    };
    // Each entry is checked three ways. EXPECT_STREQ compares what() by content, not by pointer.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorCase(), c.expectedCase);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_STREQ(c.error.what(), c.message);
    }
}

TEST(CorvaneError, KeepsItsPayloadsAndIsCatchableAsStandardError) {
    // The catch names only std::exception, so the dynamic_cast proves the thrown object keeps its
    // CorvaneError type and both payloads, the path and the reason text.
    try {
        throw CorvaneError::videoEncodingUnsupported("/in/clip.mov", "reason");
    } catch (const std::exception& error) {
        const auto* corvane = dynamic_cast<const CorvaneError*>(&error);
        ASSERT_NE(corvane, nullptr);
        EXPECT_EQ(corvane->url(), "/in/clip.mov");
        EXPECT_EQ(corvane->text(), "reason");
    }
}

} // namespace
} // namespace corvane
