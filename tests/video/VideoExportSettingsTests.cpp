/*
 * Tests the texts of the mode, resolution and container enums, and which resolutions and
 * containers each mode allows. It also covers the default settings, the repair of invalid
 * combinations, the output extension and container in force, and the scaling of a source size into
 * a resolution's box. Repair is expected to give the same result whether it runs through the
 * constructor or through `normalized()` on fields assigned one by one. Applying normalisation a
 * second time must change nothing.
 */
#include "CorvaneKit/video/VideoExportSettings.h"

#include <gtest/gtest.h>
#include <vector>

namespace corvane {
namespace {

using Mode = VideoExportMode;
using Resolution = VideoExportResolution;
using Container = VideoOutputContainer;

// Copies a span of enum values into a vector so that EXPECT_EQ can compare and print whole lists,
// in order.
template <typename Enum> std::vector<Enum> listOf(std::span<const Enum> values) {
    return {values.begin(), values.end()};
}

// Each mode has its own stored text, display name and file-name tag. Passthrough's tag "copy"
// differs from its stored text. Every stored text must parse back to the same case.
TEST(VideoExportChoices, TextsOfEveryCase) {
    struct Row {
        Mode mode;
        std::string_view stored, display, tag;
    };
    for (const Row& row : {Row{Mode::passthrough, "passthrough", "Lossless", "copy"},
                           Row{Mode::h264, "h264", "H.264", "h264"},
                           Row{Mode::hevc, "hevc", "HEVC (H.265)", "hevc"}}) {
        EXPECT_EQ(storedText(row.mode), row.stored);
        EXPECT_EQ(displayName(row.mode), row.display);
        EXPECT_EQ(fileNameTag(row.mode), row.tag);
        EXPECT_EQ(videoExportModeFromStoredText(row.stored), row.mode);
    }
    // Resolutions and containers are checked by display name and by stored-text round trip only.
    // uhd4K's stored text is spelled out because its capital K is the case-sensitivity point
    // tested below.
    const std::vector<std::pair<Resolution, std::string_view>> resolutions{
        {Resolution::original, "Original"},
        {Resolution::uhd4K, "4K"},
        {Resolution::hd1080, "1080p"},
        {Resolution::hd720, "720p"}};
    for (const auto& [resolution, display] : resolutions) {
        EXPECT_EQ(displayName(resolution), display);
        EXPECT_EQ(videoExportResolutionFromStoredText(storedText(resolution)), resolution);
    }
    const std::vector<std::pair<Container, std::string_view>> containers{
        {Container::original, "Original"},
        {Container::mp4, "MP4"},
        {Container::mov, "MOV"},
        {Container::mkv, "MKV"}};
    for (const auto& [container, display] : containers) {
        EXPECT_EQ(displayName(container), display);
        EXPECT_EQ(videoOutputContainerFromStoredText(storedText(container)), container);
    }
    EXPECT_EQ(storedText(Resolution::uhd4K), "uhd4K");
    // Stored texts match exactly: letter case and blanks count.
    EXPECT_EQ(videoExportModeFromStoredText("H264"), std::nullopt);
    EXPECT_EQ(videoExportResolutionFromStoredText("UHD4K"), std::nullopt);
    EXPECT_EQ(videoOutputContainerFromStoredText("mkv "), std::nullopt);
}

// Passthrough allows only the original resolution but every container, original included. h264
// allows all four resolutions, and hevc all but hd720. Neither re-encode may keep the original
// container. The lists are compared in order.
TEST(VideoExportChoices, AllowedPerMode) {
    using R = std::vector<Resolution>;
    using C = std::vector<Container>;
    const R all{Resolution::original, Resolution::uhd4K, Resolution::hd1080, Resolution::hd720};
    EXPECT_EQ(listOf(allowedResolutions(Mode::passthrough)), R{Resolution::original});
    EXPECT_EQ(listOf(allowedResolutions(Mode::h264)), all);
    EXPECT_EQ(listOf(allowedResolutions(Mode::hevc)),
              (R{Resolution::original, Resolution::uhd4K, Resolution::hd1080}));
    EXPECT_EQ(listOf(allowedContainers(Mode::passthrough)),
              (C{Container::original, Container::mp4, Container::mov, Container::mkv}));
    for (Mode mode : {Mode::h264, Mode::hevc}) {
        EXPECT_EQ(listOf(allowedContainers(mode)),
                  (C{Container::mp4, Container::mov, Container::mkv}));
    }
    // The member function must agree with the free function for the settings' own mode.
    EXPECT_EQ(listOf(VideoExportSettings(Mode::hevc).allowedResolutions()),
              listOf(allowedResolutions(Mode::hevc)));
}

// Default settings are passthrough at original resolution, with bitrate and container automatic,
// nothing excluded and subtitles kept. Constructing from passthrough alone must give an equal
// value.
TEST(VideoExportSettings, DefaultsAreALosslessCopyKeepingEverything) {
    const VideoExportSettings settings;
    EXPECT_EQ(settings.mode, Mode::passthrough);
    EXPECT_EQ(settings.resolution, Resolution::original);
    EXPECT_EQ(settings.videoBitrate, std::nullopt);
    EXPECT_EQ(settings.outputContainer, std::nullopt);
    EXPECT_TRUE(settings.excludedMetadata.empty());
    EXPECT_TRUE(settings.excludedTracks.empty());
    EXPECT_TRUE(settings.preserveSubtitles);
    EXPECT_EQ(VideoExportSettings(Mode::passthrough), settings);
}

// One row gives the inputs to the constructor and the resolution, bitrate and container that
// repair must yield. The mode itself is never changed.
struct NormalisationCase {
    Mode mode;
    Resolution resolution;
    std::optional<std::int64_t> bitrate;
    std::optional<Container> container;
    Resolution expectedResolution;
    std::optional<std::int64_t> expectedBitrate;
    std::optional<Container> expectedContainer;
};

TEST(VideoExportSettings, NormalisationRepairsEveryInvalidCombination) {
    using R = Resolution;
    const std::optional<std::int64_t> none;
    const std::optional<Container> automatic;
    // Re-encode bitrates clamp to the inclusive range 100,000 to 200,000,000: 0, −5 and INT64_MIN
    // give 100,000, while INT64_MAX and 200,000,001 give 200,000,000. No bitrate stays no bitrate.
    // Passthrough drops the bitrate and forces the original resolution but keeps its container. A
    // resolution the mode disallows becomes original, and an original container under a re-encode
    // becomes automatic.
    const std::vector<NormalisationCase> cases{
        {Mode::h264, R::original, 100'000, automatic, R::original, 100'000, automatic},
        {Mode::h264, R::original, 100'001, automatic, R::original, 100'001, automatic},
        {Mode::hevc, R::original, 200'000'000, automatic, R::original, 200'000'000, automatic},
        {Mode::hevc, R::original, 200'000'001, automatic, R::original, 200'000'000, automatic},
        {Mode::h264, R::original, 0, automatic, R::original, 100'000, automatic},
        {Mode::hevc, R::original, -5, automatic, R::original, 100'000, automatic},
        {Mode::h264, R::original, INT64_MIN, automatic, R::original, 100'000, automatic},
        {Mode::h264, R::original, INT64_MAX, automatic, R::original, 200'000'000, automatic},
        {Mode::h264, R::original, none, automatic, R::original, none, automatic},
        {Mode::passthrough, R::uhd4K, 5'000'000, Container::mkv, R::original, none, Container::mkv},
        {Mode::passthrough, R::original, none, Container::original, R::original, none,
         Container::original},
        {Mode::hevc, R::hd720, none, automatic, R::original, none, automatic},
        {Mode::hevc, R::hd1080, none, Container::mov, R::hd1080, none, Container::mov},
        {Mode::h264, R::hd720, none, automatic, R::hd720, none, automatic},
        {Mode::h264, R::original, none, Container::original, R::original, none, automatic},
        {Mode::hevc, R::uhd4K, none, Container::original, R::uhd4K, none, automatic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(storedText(c.mode)) + " " + std::string(storedText(c.resolution)));
        // The excluded sets and the subtitle flag pass through repair untouched.
        const VideoExportSettings made(c.mode, c.resolution, c.bitrate, c.container,
                                       {"File\ntitle"}, {"audio 2"}, false);
        EXPECT_EQ(made.mode, c.mode);
        EXPECT_EQ(made.resolution, c.expectedResolution);
        EXPECT_EQ(made.videoBitrate, c.expectedBitrate);
        EXPECT_EQ(made.outputContainer, c.expectedContainer);
        EXPECT_EQ(made.excludedMetadata, std::set<std::string>{"File\ntitle"});
        EXPECT_EQ(made.excludedTracks, std::set<std::string>{"audio 2"});
        EXPECT_FALSE(made.preserveSubtitles);

        // Assigned fields are repaired the same way by `normalized`, and it is idempotent.
        VideoExportSettings assigned;
        assigned.mode = c.mode;
        assigned.resolution = c.resolution;
        assigned.videoBitrate = c.bitrate;
        assigned.outputContainer = c.container;
        assigned.excludedMetadata = made.excludedMetadata;
        assigned.excludedTracks = made.excludedTracks;
        assigned.preserveSubtitles = false;
        // Assigning fields one by one skips the constructor's repair, so `normalized()` alone must
        // produce the same value.
        EXPECT_EQ(assigned.normalized(), made);
        EXPECT_EQ(made.normalized(), made);
    }
}

// Under a re-encode, an automatic or original container writes mp4 and is in force as mp4.
// Passthrough with an automatic container keeps the source's extension in lower case (MOV gives
// mov, M4V gives m4v), and reports original as in force. A name without an extension, or with only
// a leading dot, yields an empty extension. A dot in a folder name is ignored.
TEST(VideoExportSettings, OutputExtensionAndContainerInForce) {
    struct Row {
        VideoExportSettings settings;
        std::string source;
        std::string extension;
        Container inForce;
    };
    const std::vector<Row> rows{
        {VideoExportSettings(Mode::h264, Resolution::original, std::nullopt, Container::original),
         "/v/Clip.MOV", "mp4", Container::mp4},
        {VideoExportSettings(Mode::hevc), "/v/Clip.mkv", "mp4", Container::mp4},
        {VideoExportSettings(Mode::hevc, Resolution::original, std::nullopt, Container::mkv),
         "/v/Clip.mov", "mkv", Container::mkv},
        {VideoExportSettings(), "/v/Clip.MOV", "mov", Container::original},
        {VideoExportSettings(), "/v/Clip", "", Container::original},
        {VideoExportSettings(), "/v/.hidden", "", Container::original},
        {VideoExportSettings(Mode::passthrough, Resolution::original, std::nullopt,
                             Container::original),
         "/v/a.b/Clip.M4V", "m4v", Container::original},
        {VideoExportSettings(Mode::passthrough, Resolution::original, std::nullopt, Container::mov),
         "/v/Clip.mkv", "mov", Container::mov},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(row.settings.outputExtension(row.source), row.extension);
        EXPECT_EQ(row.settings.effectiveContainer(), row.inForce);
    }
}

// The box turns to match the source's orientation, so hd720 fits landscape into 1280×720, portrait
// into 720×1280, and a square into 720×720. The scale never exceeds 1 and original returns the
// source unchanged. For 4096×2160 into 4K, the scale is 3840/4096 = 0.9375, giving a height of
// 2025. A side that would round to 0 stays at 1, so 100000×1 gives 1280×1.
TEST(VideoExportSettings, TargetSizeFitsTheBoxWithoutEnlarging) {
    struct Row {
        Resolution resolution;
        PixelSize source;
        PixelSize expected;
    };
    const std::vector<Row> rows{
        {Resolution::uhd4K, PixelSize(1920, 1080), PixelSize(1920, 1080)},
        {Resolution::hd1080, PixelSize(3840, 2160), PixelSize(1920, 1080)},
        {Resolution::hd720, PixelSize(1080, 1920), PixelSize(720, 1280)},
        {Resolution::hd720, PixelSize(1000, 1000), PixelSize(720, 720)},
        {Resolution::uhd4K, PixelSize(4096, 2160), PixelSize(3840, 2025)},
        {Resolution::hd720, PixelSize(1440, 1080), PixelSize(960, 720)},
        {Resolution::hd720, PixelSize(5000, 10), PixelSize(1280, 3)},
        {Resolution::hd720, PixelSize(10, 5000), PixelSize(3, 1280)},
        {Resolution::hd720, PixelSize(100000, 1), PixelSize(1280, 1)},
        {Resolution::hd720, PixelSize(1, 1), PixelSize(1, 1)},
        {Resolution::original, PixelSize(8192, 4320), PixelSize(8192, 4320)},
        // The tighter side decides: 1281 x 721 is height-bound, so the width rounds to 1279.
        {Resolution::hd720, PixelSize(1281, 721), PixelSize(1279, 720)},
        // A half rounds away from zero: 5 x 0.5 = 2.5 gives 3.
        {Resolution::hd720, PixelSize(2560, 5), PixelSize(1280, 3)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.source.width) + "x" + std::to_string(row.source.height));
        EXPECT_EQ(targetSize(row.resolution, row.source), row.expected);
    }
}

} // namespace
} // namespace corvane
