/*
 * Tests WebPBackend on identifier support, the quality passed to the coder, lossy output, which
 * chunks it writes (alpha, ICC, no EXIF or XMP), colour of deep, grey and untagged sources,
 * failures, cancellation, atomic writes, read-back size checks and concurrent use. Written files
 * are checked by walking their RIFF chunks with chunksOf, not by asking the encoder's library.
 * RecordingCoder is handed to the backend to log each quality it is asked for and optionally
 * replace or precede the real encode. Tests that write files work in their own TempDir, and
 * folderEntries confirms that no stray file is left beside the expected ones.
 */
#include "CorvaneKit/image/WebPBackend.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/imageio/WebPEncoder.h"
#include "tests/image/PreparationFixtures.h"
#include "tests/support/TempDir.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace {

using namespace preparation;
using fixtures::TempDir;

// The chunks of a RIFF WebP file, read by hand so the check does not lean
// on the library that wrote them.
struct WebPChunks {
    // True only when the RIFF header matches and the chunk walk ends exactly at the last byte of
    // the file.
    bool valid = false;
    std::vector<std::string> names;
    std::vector<std::uint8_t> icc;
    std::uint8_t extendedFlags = 0; // VP8X flags; 0 for a simple file

    // Linear search over the names in file order; names are the raw four bytes, so the lossy chunk
    // is "VP8 " with a trailing space.
    bool has(const std::string& name) const {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};

// Caller must ensure at + 4 <= bytes.size(); for example, bytes 0x10 0x00 0x00 0x00 give 16.
std::uint32_t littleEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Copies the file's bytes from the string read by the support helper into a byte vector.
std::vector<std::uint8_t> readFile(const fs::path& path) {
    const std::string bytes = corvane::testsupport::readFile(path);
    return {bytes.begin(), bytes.end()};
}

WebPChunks chunksOf(const fs::path& path) {
    const auto bytes = readFile(path);
    WebPChunks chunks;
    // The RIFF size field counts everything after its first 8 bytes, so a 1000-byte file must
    // store 992; any header mismatch returns with valid false and no names.
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WEBP" ||
        littleEndian32(bytes, 4) + 8 != bytes.size()) {
        return chunks;
    }
    std::size_t at = 12;
    // Each chunk header is 8 bytes, a 4-byte name and a 4-byte little-endian payload size, so
    // fewer than 8 remaining bytes ends the walk.
    while (at + 8 <= bytes.size()) {
        const std::string name(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::size_t size = littleEndian32(bytes, at + 4);
        const std::size_t payload = at + 8;
        // A payload that runs past the end stops the walk with valid still false, keeping the
        // names read so far.
        if (payload + size > bytes.size()) {
            return chunks;
        }
        chunks.names.push_back(name);
        if (name == "ICCP") {
            chunks.icc.assign(bytes.begin() + static_cast<std::ptrdiff_t>(payload),
                              bytes.begin() + static_cast<std::ptrdiff_t>(payload + size));
        }
        // The first payload byte of VP8X carries the extended-format flags.
        if (name == "VP8X" && size > 0) {
            chunks.extendedFlags = bytes[payload];
        }
        // Odd payloads are padded to an even length: a 5-byte payload at 20 puts the next chunk at
        // 26, not 25.
        at = payload + size + (size % 2);
    }
    // Leftover bytes too short for a header leave at below the file size, so such a file counts as
    // invalid.
    chunks.valid = at == bytes.size();
    return chunks;
}

// Names directly inside folder, not recursive; a set lets tests compare without caring about
// directory order.
std::set<std::string> folderEntries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A coder that remembers the qualities it was asked for and then runs a
// chosen action instead of, or before, the real encoder.
class RecordingCoder final : public WebPCoder {
public:
    using Action = std::function<std::optional<platform::Data>(const platform::PixelImage&,
                                                               std::optional<double>)>;
    // An empty action makes encode fall through to the shared real coder.
    explicit RecordingCoder(Action action = {}) : action_(std::move(action)) {}

    // Records the quality under the lock before running anything, so a call is counted even when
    // the action refuses or throws.
    std::optional<platform::Data> encode(const platform::PixelImage& image,
                                         std::optional<double> quality) const override {
        {
            std::lock_guard lock(mutex_);
            qualities.push_back(quality);
        }
        return action_ ? action_(image, quality) : WebPCoder::shared()->encode(image, quality);
    }

    // Public so tests can read it after convert returns; mutable because encode is const. Entries
    // are in call order, so back() is the latest request.
    mutable std::vector<std::optional<double>> qualities;

private:
    Action action_;
    mutable std::mutex mutex_;
};

// A 40 × 30 P3 quadrant PNG whose left half is transparent, with EXIF (GPS
// included), XMP and IPTC.
fs::path taggedTransparentSource(const TempDir& dir) {
    // Builds on transparentP3Source and then writes metadata into the same file in place.
    const auto source = transparentP3Source(dir);
    fixtures::addMetadata(source, 1);
    return source;
}

// The comparison is exact: a different case, another vendor's identifier or the empty string is
// refused.
TEST(WebPBackendTest, SupportsOnlyTheWebPIdentifier) {
    const WebPBackend backend;
    EXPECT_TRUE(backend.supports("org.webmproject.webp"));
    for (const char* other : {"public.webp", "org.webmproject.WebP", "public.png", ""}) {
        EXPECT_FALSE(backend.supports(other)) << other;
    }
}

// The coder receives the setting clamped to 0...1, and webPQualityFactor scales it to libwebp's
// 0...100 range.
TEST(WebPBackendTest, QualityIsLimitedAndBecomesLibwebpsFactor) {
    TempDir dir;
    const auto source = dir / "small.png";
    fixtures::save(fixtures::quadrants(8, 8).get(), source);
    struct Case {
        std::optional<double> settings;
        std::optional<double> coder;
        float factor;
    };
    // 0.75 passes through as 75; an absent setting reaches the coder absent yet gives factor 100;
    // 1.4 clamps to 1.0 and -0.3 to 0.0; NaN is sent as 1.0.
    const Case cases[] = {
        {0.75, 0.75, 75.0F},
        {std::nullopt, std::nullopt, 100.0F},
        {1.4, 1.0, 100.0F},
        {-0.3, 0.0, 0.0F},
        {std::numeric_limits<double>::quiet_NaN(), 1.0, 100.0F},
    };
    const auto coder = std::make_shared<RecordingCoder>();
    const WebPBackend backend(coder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings ? std::to_string(*c.settings) : "absent");
        auto settings = settingsFor("org.webmproject.webp");
        settings.quality = c.settings;
        // Each case overwrites the same out.webp; only the recorded quality matters here.
        backend.convert(jobFor(source, {{8, 8}}, settings), dir / "out.webp", {});
        EXPECT_EQ(coder->qualities.back(), c.coder);
        EXPECT_EQ(platform::webPQualityFactor(coder->qualities.back()), c.factor);
    }
}

// Gaussian noise compresses poorly, so the file size follows the quality and the order of sizes
// shows the setting took effect.
TEST(WebPBackendTest, EncodesLossilyAtTheAskedQuality) {
    TempDir dir;
    const auto source = dir / "noise.png";
    VipsImage* noise = nullptr;
    ASSERT_EQ(vips_gaussnoise(&noise, 64, 64, "mean", 128.0, "sigma", 50.0, nullptr), 0);
    const fixtures::Image noiseOwner(noise);
    VipsImage* grey = nullptr;
    // The noise is cast to 8-bit so it saves as an ordinary grey PNG.
    const fixtures::Image greyOwner = fixtures::check(vips_cast_uchar(noise, &grey, nullptr), grey);
    fixtures::save(grey, source);

    const WebPBackend backend;
    std::vector<std::int64_t> sizes;
    // Qualities 0.1, 0.9 and absent; absent behaves as full quality, so sizes must rise in this
    // order.
    for (const std::optional<double> quality :
         {std::optional<double>(0.1), std::optional<double>(0.9), std::optional<double>()}) {
        auto settings = settingsFor("org.webmproject.webp");
        settings.quality = quality;
        // Names q0, q1, q2 come from how many sizes are already recorded.
        const auto destination = dir / ("q" + std::to_string(sizes.size()) + ".webp");
        sizes.push_back(
            backend.convert(jobFor(source, {{64, 64}}, settings), destination, {}).fileSize);
        const WebPChunks chunks = chunksOf(destination);
        EXPECT_TRUE(chunks.valid);
        // Lossy even at full quality: never the lossless bitstream.
        EXPECT_TRUE(chunks.has("VP8 "));
        EXPECT_FALSE(chunks.has("VP8L"));
    }
    // Strictly smaller at each step: equal sizes would mean the quality was ignored.
    EXPECT_LT(sizes[0], sizes[1]);
    EXPECT_LT(sizes[1], sizes[2]);
}

TEST(WebPBackendTest, KeepsAlphaAndTheProfileButNoExifOrXmp) {
    TempDir dir;
    // The PNG brings transparency and XMP; the JPEG brings EXIF with GPS and
    // XMP. Both carry a P3 profile.
    const auto png = taggedTransparentSource(dir);
    const auto jpeg = dir / "camera.jpg";
    fixtures::save(fixtures::inP3(fixtures::quadrants(40, 30).get()).get(), jpeg);
    fixtures::addMetadata(jpeg, 1);
    ASSERT_TRUE(fixtures::inspect(png).hasXmp);
    ASSERT_TRUE(fixtures::inspect(jpeg).hasGps);
    ASSERT_TRUE(fixtures::inspect(jpeg).hasXmp);

    struct Case {
        const char* name;
        MetadataPolicy metadata;
        ColorPolicy colour;
        bool isHDR;
        std::vector<std::string> warnings;
        bool keepsSourceProfile;
    };
    // Copied into strings so they compare against the warnings vector of each result.
    const std::string webP(webPMetadataWarning);
    const std::string hdr(hdrToneMappingWarning);
    // Tone mapping (toneMapToSDR with isHDR set) puts its warning before the WebP metadata one and
    // replaces the source profile with an sRGB one; without it the source profile bytes are copied
    // unchanged.
    const Case cases[] = {
        {"preserve",
         MetadataPolicy::preserveWhenSupported,
         ColorPolicy::preserveAppearance,
         false,
         {webP},
         true},
        {"strip",
         MetadataPolicy::stripPrivateData,
         ColorPolicy::preserveAppearance,
         false,
         {},
         true},
        {"preserve after tone mapping",
         MetadataPolicy::preserveWhenSupported,
         ColorPolicy::toneMapToSDR,
         true,
         {hdr, webP},
         false},
        {"strip after tone mapping",
         MetadataPolicy::stripPrivateData,
         ColorPolicy::toneMapToSDR,
         true,
         {hdr},
         false},
    };
    const WebPBackend backend;
    // The PNG carries transparency and so must get an ALPH chunk; the JPEG has none and must not.
    for (const auto& [source, alpha] : {std::pair{png, true}, std::pair{jpeg, false}}) {
        // Raw ICC bytes of the source, compared byte for byte with the written ICCP payload.
        const auto sourceProfile = embeddedProfile(source);
        ASSERT_FALSE(sourceProfile.empty());
        for (const Case& c : cases) {
            SCOPED_TRACE(source.filename().string() + ", " + c.name);
            const auto destination = dir / (std::string(c.name) + ".webp");
            auto settings = settingsFor("org.webmproject.webp", {}, c.metadata, c.colour);
            settings.quality = 0.9;
            // The HDR flag here comes from the case, not from the file, so the same source drives
            // both the plain and the tone-mapped path.
            const SourceFacts facts{{40, 30}, alpha, c.isHDR};
            const BackendResult result =
                backend.convert(jobFor(source, facts, settings), destination, {});

            EXPECT_EQ(result.outputURL, destination);
            EXPECT_EQ(result.pixelSize, PixelSize(40, 30));
            // The reported size must match the finished file on disk.
            EXPECT_EQ(result.fileSize, static_cast<std::int64_t>(fs::file_size(destination)));
            EXPECT_EQ(result.warnings, c.warnings);

            const WebPChunks chunks = chunksOf(destination);
            ASSERT_TRUE(chunks.valid);
            EXPECT_FALSE(chunks.has("EXIF"));
            EXPECT_FALSE(chunks.has("XMP "));
            EXPECT_EQ(chunks.has("ALPH"), alpha);
            ASSERT_TRUE(chunks.has("ICCP"));
            EXPECT_EQ(chunks.icc == sourceProfile, c.keepsSourceProfile);
            if (!c.keepsSourceProfile) {
                EXPECT_NE(profileDescription(destination).find("sRGB"), std::string::npos)
                    << profileDescription(destination);
            }

            const fixtures::Written written = fixtures::inspect(destination);
            EXPECT_EQ(written.hasAlpha, alpha);
            EXPECT_FALSE(written.hasExif);
            EXPECT_FALSE(written.hasXmp);
            // The left half was transparent: (5, 5) must read alpha 0 and (35, 5) fully opaque,
            // within one code value.
            if (alpha) {
                EXPECT_NEAR(fixtures::pixelAt(destination, 5, 5).at(3), 0.0, 1.0);
                EXPECT_NEAR(fixtures::pixelAt(destination, 35, 5).at(3), 255.0, 1.0);
            }
        }
    }
}

TEST(WebPBackendTest, DeepGreyAndUntaggedSourcesKeepTheirColours) {
    TempDir dir;
    struct Case {
        const char* name;
        fixtures::Image image;
        bool alpha;
        std::vector<double> topRight; // at (30, 5)
    };
    VipsImage* grey = nullptr;
    const fixtures::Image rgb = fixtures::quadrants(40, 30);
    // The grey case comes from converting the colour quadrants to B_W.
    fixtures::Image greyImage =
        fixtures::check(vips_colourspace(rgb.get(), &grey, VIPS_INTERPRETATION_B_W, nullptr), grey);
    std::vector<Case> cases;
    cases.push_back({"16-bit", fixtures::quadrants(40, 30, false, true), false, {0, 255, 0}});
    cases.push_back(
        {"16-bit with alpha", fixtures::quadrants(40, 30, true, true), true, {0, 255, 0, 255}});
    cases.push_back({"grey", std::move(greyImage), false, {}});
    const WebPBackend backend;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = dir / (std::string(c.name) + ".png");
        fixtures::save(c.image.get(), source);
        const auto destination = dir / (std::string(c.name) + ".webp");
        backend.convert(jobFor(source, {{40, 30}, c.alpha}, settingsFor("org.webmproject.webp")),
                        destination, {});
        // A grey source has no fixed expectation: its own level at (30, 5) is repeated into three
        // bands, since the output is read back as RGB.
        if (c.topRight.empty()) {
            const double level = fixtures::pixelAt(source, 30, 5).at(0);
            c.topRight = {level, level, level};
        }
        const WebPChunks chunks = chunksOf(destination);
        EXPECT_EQ(chunks.has("ALPH"), c.alpha);
        // No profile came in, so none goes out.
        EXPECT_FALSE(chunks.has("ICCP"));
        const auto pixel = fixtures::pixelAt(destination, 30, 5);
        ASSERT_EQ(pixel.size(), c.topRight.size());
        for (std::size_t band = 0; band < pixel.size(); ++band) {
            // Allows 12 code values for lossy encoding error.
            EXPECT_NEAR(pixel[band], c.topRight[band], 12.0) << "band " << band;
        }
    }
}

TEST(WebPBackendTest, EncodingFailureNamesTheSourceAndWritesNothing) {
    TempDir dir;
    const auto source = dir / "wide.png";
    // libwebp refuses a side longer than 16383 pixels.
    fixtures::save(fixtures::quadrants(16384, 2).get(), source);
    // Returning no data stands for any encoder refusal.
    const auto refusing = std::make_shared<RecordingCoder>(
        [](const platform::PixelImage&, std::optional<double>) { return std::nullopt; });
    // tooWide fails in the real encoder; narrow is shrunk to at most 100 pixels so only the
    // refusing coder can fail it, and both must give the same error naming the source.
    const auto tooWide = jobFor(source, {{16384, 2}}, settingsFor("org.webmproject.webp"));
    const auto narrow = jobFor(source, {{16384, 2}},
                               settingsFor("org.webmproject.webp", ResizeRule::maxLongEdge(100)));
    for (const auto& [backend, job] :
         {std::pair{WebPBackend(), tooWide}, std::pair{WebPBackend(refusing), narrow}}) {
        try {
            backend.convert(job, dir / "out.webp", {});
            ADD_FAILURE() << "no error";
        } catch (const CorvaneError& error) {
            EXPECT_EQ(error.errorCase(), CorvaneError::Case::webPEncodingFailed);
            EXPECT_EQ(error.message(), "WebP encoding failed for wide.png.");
        }
        // Nothing but the source remains after either failure: no partial output and no temporary
        // file.
        EXPECT_EQ(folderEntries(dir.path()), std::set<std::string>{"wide.png"});
    }
}

TEST(WebPBackendTest, CancellationIsSeenBeforePreparingAndAfterEncoding) {
    TempDir dir;
    const auto source = dir / "small.png";
    fixtures::save(fixtures::quadrants(8, 8).get(), source);
    const auto job = jobFor(source, {{8, 8}}, settingsFor("org.webmproject.webp"));

    std::stop_source before;
    before.request_stop();
    const auto untouched = std::make_shared<RecordingCoder>();
    // With stop already requested the conversion throws before encoding, so the coder is never
    // called and qualities stays empty.
    EXPECT_THROW(WebPBackend(untouched).convert(job, dir / "a.webp", before.get_token()),
                 platform::CancellationError);
    EXPECT_TRUE(untouched->qualities.empty());

    std::stop_source during;
    // This coder requests stop mid-encode and then finishes normally; the backend must notice
    // afterwards, throw after exactly one encode and write no file.
    const auto cancelling = std::make_shared<RecordingCoder>(
        [&during](const platform::PixelImage& image, std::optional<double> quality) {
            during.request_stop();
            return WebPCoder::shared()->encode(image, quality);
        });
    EXPECT_THROW(WebPBackend(cancelling).convert(job, dir / "b.webp", during.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(cancelling->qualities.size(), 1U);
    EXPECT_EQ(folderEntries(dir.path()), std::set<std::string>{"small.png"});
}

TEST(WebPBackendTest, WriteIsAtomicAndItsErrorsPassThrough) {
    TempDir dir;
    const auto source = dir / "small.png";
    fixtures::save(fixtures::quadrants(8, 8).get(), source);
    const auto job = jobFor(source, {{8, 8}}, settingsFor("org.webmproject.webp"));
    const WebPBackend backend;

    // A stale file at the destination is replaced whole, and no side file
    // stays behind.
    const auto destination = dir / ".corvane-out.webp";
    // A 100000-byte stale file, far larger than an 8x8 WebP, so a partial overwrite would leave a
    // trailing remainder and fail the RIFF size check.
    std::ofstream(destination) << std::string(100000, 'x');
    const auto result = backend.convert(job, destination, {});
    EXPECT_EQ(result.fileSize, static_cast<std::int64_t>(fs::file_size(destination)));
    EXPECT_TRUE(chunksOf(destination).valid);
    // Only the source and the replaced destination remain, so no side file outlives the write.
    EXPECT_EQ(folderEntries(dir.path()), (std::set<std::string>{"small.png", ".corvane-out.webp"}));

    try {
        // A missing parent folder surfaces as the file system's own system_error with ENOENT, not
        // as a CorvaneError.
        backend.convert(job, dir / "missing" / "out.webp", {});
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(WebPBackendTest, WrongSizeReadBackFailsAndLeavesTheFile) {
    TempDir dir;
    const auto source = dir / "small.png";
    fixtures::save(fixtures::quadrants(8, 8).get(), source);
    // Each side on its own: a check of one side only lets the other through.
    for (const auto& [width, height] : {std::pair{7, 8}, std::pair{8, 7}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // The coder ignores the prepared 8x8 image and encodes quadrants of the other size, so the
        // read-back check must catch the mismatch.
        const auto otherSize = std::make_shared<RecordingCoder>(
            [width, height](const platform::PixelImage&, std::optional<double> quality) {
                return platform::encodeWebP(
                    platform::PixelImage::adopt(fixtures::quadrants(width, height).release()),
                    quality);
            });
        const auto destination = dir / ("out-" + std::to_string(width) + ".webp");
        try {
            WebPBackend(otherSize).convert(
                jobFor(source, {{8, 8}}, settingsFor("org.webmproject.webp")), destination, {});
            ADD_FAILURE() << "no error";
        } catch (const CorvaneError& error) {
            EXPECT_EQ(error.errorCase(), CorvaneError::Case::invalidDimensions);
            // The error points at the written destination, and unlike an encode failure the file
            // is kept.
            EXPECT_EQ(error.url(), destination);
        }
        EXPECT_TRUE(fs::exists(destination));
    }
}

TEST(WebPBackendTest, ConversionsRunAtOnceOnTheSharedCoder) {
    TempDir dir;
    const auto source = taggedTransparentSource(dir);
    const WebPBackend backend;
    std::vector<std::jthread> workers;
    std::mutex mutex;
    std::vector<std::pair<int, BackendResult>> results;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&, worker] {
            for (int round = 0; round < 2; ++round) {
                // Sides run 10, 11, 14, 15, 18, 19, 22, 23, so each result can be matched to its
                // request.
                const int side = 10 + worker * 4 + round;
                const auto destination =
                    dir / ("out-" + std::to_string(worker) + "-" + std::to_string(round) + ".webp");
                auto result = backend.convert(
                    jobFor(source, {{40, 30}, true},
                           settingsFor("org.webmproject.webp", ResizeRule::maxLongEdge(side))),
                    destination, {});
                std::lock_guard lock(mutex);
                results.emplace_back(side, std::move(result));
            }
        });
    }
    // Clearing the vector destroys each jthread, which joins it before results are read.
    workers.clear();
    ASSERT_EQ(results.size(), 8U);
    for (const auto& [side, result] : results) {
        // The source is 40 × 30, so maxLongEdge(side) makes the width equal to side.
        EXPECT_EQ(result.pixelSize.width, side);
        EXPECT_EQ(result.fileSize, static_cast<std::int64_t>(fs::file_size(result.outputURL)));
        EXPECT_TRUE(chunksOf(result.outputURL).has("ICCP"));
    }
}

} // namespace
