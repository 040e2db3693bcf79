/*
 * Builds jobs and inspects results for the preparation and backend tests. It makes a
 * ConversionSettings and a single-frame ResolvedConversionJob for a fixture file, using source
 * facts the test states instead of facts probed from the file. It also writes a transparent P3
 * fixture and maps an action to the CorvaneError case it throws. Finally it reads back the ICC
 * profile a written file embeds, together with the profile's description.
 */
#pragma once

// Jobs over fixture files, for the preparation and ImageIO backend tests.

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/ConversionSettings.h"
#include "CorvaneKit/image/ResolvedConversionJob.h"
#include "tests/imageio/ImageDestinationFixtures.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace preparation {

namespace fs = std::filesystem;
using namespace corvane;

// What a job claims about its source. upright is the size after orientation is applied, so a
// stored 40 × 30 file with orientation 6 is described as 30 × 40.
struct SourceFacts {
    PixelSize upright;
    bool hasAlpha = false;
    bool isHDR = false;
    std::int64_t orientation = 1;
};

inline ConversionSettings
settingsFor(std::string outputFormatID, ResizeRule rule = {},
            MetadataPolicy metadata = MetadataPolicy::preserveWhenSupported,
            ColorPolicy colour = ColorPolicy::preserveAppearance) {
    ConversionSettings settings;
    settings.outputFormatID = std::move(outputFormatID);
    settings.resizeRule = rule;
    settings.metadataPolicy = metadata;
    settings.colorPolicy = colour;
    return settings;
}

// Every job is one 8-bit frame with a fresh random id, imported as a loose file under its own file
// name. It writes into an "out" folder beside the source.
inline ResolvedConversionJob jobFor(const fs::path& source, const SourceFacts& facts,
                                    ConversionSettings settings,
                                    std::optional<CropRegion> crop = std::nullopt) {
    ImageDescriptor descriptor;
    descriptor.pixelSize = facts.upright;
    descriptor.frameCount = 1;
    descriptor.bitDepth = 8;
    descriptor.hasAlpha = facts.hasAlpha;
    descriptor.isHDR = facts.isHDR;
    descriptor.orientation = facts.orientation;
    ImportedAsset asset{platform::Uuid::random(),   source,     source,      ImportKind::looseFile,
                        source.filename().string(), descriptor, std::nullopt};
    return ResolvedConversionJob(asset.id, asset, source.parent_path() / "out", std::move(settings),
                                 crop);
}

// A 40 × 30 P3 quadrant PNG in `dir` whose left half is transparent.
inline fs::path transparentP3Source(const fixtures::TempDir& dir) {
    const auto source = dir / "source.png";
    fixtures::save(fixtures::inP3(fixtures::quadrants(40, 30, true).get()).get(), source);
    return source;
}

// The case of the CorvaneError `action` throws; nothing when it throws none.
inline std::optional<CorvaneError::Case> errorCase(const std::function<void()>& action) {
    // Only CorvaneError is caught; any other exception still propagates to the test.
    try {
        action();
    } catch (const CorvaneError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// The bytes of the colour profile embedded in a file; empty without one.
inline std::vector<std::uint8_t> embeddedProfile(const fs::path& path) {
    fixtures::Image image(vips_image_new_from_file(path.c_str(), nullptr));
    const void* data = nullptr;
    size_t length = 0;
    // A file that cannot be opened and a file with no profile both give an empty vector. The vips
    // error is cleared so it cannot surface in a later check.
    if (!image || vips_image_get_blob(image.get(), "icc-profile-data", &data, &length) != 0) {
        vips_error_clear();
        return {};
    }
    const auto* begin = static_cast<const std::uint8_t*>(data);
    return {begin, begin + length};
}

// The description of the colour profile embedded in a file.
inline std::string profileDescription(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = embeddedProfile(path);
    if (bytes.empty()) {
        return {};
    }
    // lcms reads the profile from the copied bytes. The description is asked for in English (US)
    // and cut to fit the zeroed 256-byte buffer.
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    char text[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(profile);
    return text;
}

} // namespace preparation
