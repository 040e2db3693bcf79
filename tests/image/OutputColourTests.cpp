// Every writable format, end to end through the router: an output's pixels
// must be in the colour space its file says they are in, whatever profile
// the source had and whether or not the format can carry it.

#include "CorvaneKit/image/ConversionRouter.h"
#include "CorvaneKit/image/FormatCatalog.h"
#include "CorvaneKit/image/ImageInspector.h"
#include "CorvaneKit/platform/imageio/HDREncoding.h"
#include "tests/image/PreparationFixtures.h"
#include "tests/imageio/HDRFixtures.h"
#include "tests/support/ProfileBytes.h"

#include <gtest/gtest.h>

namespace {

using namespace preparation;
using fixtures::TempDir;

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// A matrix/curves RGB profile with a D65 white and one gamma for all three
// channels. Some cameras and editors write the header's illuminant as D65
// although the connection space is D50; `d65Header` does the same.
std::string rgbProfile(cmsCIExyYTRIPLE primaries, double gamma, bool d65Header) {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    std::string bytes =
        corvane::testsupport::takeProfileBytes(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    if (d65Header) {
        const auto put = [&bytes](std::size_t at, double value) {
            const auto fixed = static_cast<std::uint32_t>(std::lround(value * 65536.0));
            for (std::size_t i = 0; i < 4; ++i) {
                bytes[at + i] = static_cast<char>(fixed >> (24 - 8 * i));
            }
        };
        put(68, 0.9505);
        put(72, 1.0);
        put(76, 1.0890);
    }
    return bytes;
}

Profile openProfile(const std::string& bytes) {
    return Profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// The colour of `rgb` (components in [0, 1]) in `profile`, as CIE Lab.
cmsCIELab labOf(cmsHPROFILE profile, std::array<double, 3> rgb, bool grey = false) {
    const Profile lab(cmsCreateLab4Profile(nullptr));
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, grey ? TYPE_GRAY_DBL : TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL,
                           INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCIELab out{};
    if (transform == nullptr) {
        ADD_FAILURE() << "no transform to Lab";
        return out;
    }
    // Grey profiles take the level in percent.
    const double level = rgb[0] * 100.0;
    cmsDoTransform(transform, grey ? &level : rgb.data(), &out, 1);
    cmsDeleteTransform(transform);
    return out;
}

// `srgb` in the space of `profile`, rounded to the code values of the depth.
std::array<double, 3> codeValuesFor(const std::string& profile, std::array<double, 3> srgb,
                                    double top) {
    const Profile from(cmsCreate_sRGBProfile());
    const Profile to = openProfile(profile);
    cmsHTRANSFORM transform = cmsCreateTransform(from.get(), TYPE_RGB_DBL, to.get(), TYPE_RGB_DBL,
                                                 INTENT_RELATIVE_COLORIMETRIC, 0);
    std::array<double, 3> out{};
    cmsDoTransform(transform, srgb.data(), out.data(), 1);
    cmsDeleteTransform(transform);
    for (double& c : out) {
        c = std::round(std::clamp(c, 0.0, 1.0) * top) / top;
    }
    return out;
}

// The mean colour of a written file, read as a colour-managed viewer reads
// it: through its embedded profile, or as sRGB when it has none.
cmsCIELab meanColour(const fs::path& file) {
    // Decoded once into memory: jp2kload fails when asked for its tiles
    // a second time.
    const fixtures::Image loaded(vips_image_new_from_file(file.c_str(), nullptr));
    fixtures::Image image(loaded ? vips_image_copy_memory(loaded.get()) : nullptr);
    if (!image) {
        ADD_FAILURE() << "cannot read " << file << ": " << vips_error_buffer();
        vips_error_clear();
        return {};
    }
    const int colourBands = image->Bands - (vips_image_hasalpha(image.get()) ? 1 : 0);
    const double top = image->BandFmt == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
    std::array<double, 3> mean{};
    for (int band = 0; band < colourBands && band < 3; ++band) {
        VipsImage* one = nullptr;
        double average = 0;
        EXPECT_EQ(vips_extract_band(image.get(), &one, band, nullptr), 0);
        const fixtures::Image owner(one);
        EXPECT_EQ(vips_avg(one, &average, nullptr), 0) << vips_error_buffer();
        mean[static_cast<std::size_t>(band)] = average / top;
    }
    const std::vector<std::uint8_t> icc = embeddedProfile(file);
    const Profile profile = icc.empty() ? Profile(cmsCreate_sRGBProfile())
                                        : openProfile(std::string(icc.begin(), icc.end()));
    if (!profile) {
        ADD_FAILURE() << "unreadable profile in " << file;
        return {};
    }
    const bool grey = colourBands == 1;
    if (!grey && cmsGetColorSpace(profile.get()) != cmsSigRgbData) {
        ADD_FAILURE() << "RGB pixels under a profile of another colour space in " << file;
    }
    return labOf(profile.get(), mean, grey);
}

// The writable identifiers, WebP included, in catalog order.
std::vector<ImageFormat> writableFormats() {
    return FormatCatalog(true).outputFormats;
}

BackendResult convertTo(const fs::path& source, const ImageFormat& format, const fs::path& output,
                        ColorPolicy policy = ColorPolicy::preserveAppearance) {
    static const ConversionRouter router{ImageIOBackend(), WebPBackend()};
    const ImageDescriptor descriptor = ImageInspector::inspect(source);
    auto settings =
        settingsFor(format.identifier, {}, MetadataPolicy::preserveWhenSupported, policy);
    settings.quality = 0.9;
    return router.backend(format.identifier)
        .convert(
            jobFor(source, {descriptor.pixelSize, descriptor.hasAlpha, descriptor.isHDR}, settings),
            output, {});
}

struct ProfiledSource {
    const char* name; // the file name; its extension picks the format
    std::string profile;
    bool sixteenBit;
};

// A flat picture of a mid green, well inside sRGB, stored as code values of
// `source.profile`; returns the colour it shows.
cmsCIELab writeSource(const fs::path& file, const ProfiledSource& source) {
    const double top = source.sixteenBit ? 65535.0 : 255.0;
    const auto code = codeValuesFor(source.profile, {0.20, 0.75, 0.25}, top);
    const fixtures::Image flat =
        hdrfixtures::codeImage(32, 24, hdrfixtures::uniform(code), source.sixteenBit);
    vips_image_set_blob_copy(flat.get(), "icc-profile-data", source.profile.data(),
                             source.profile.size());
    const std::string options = file.extension() == ".jpg" ? "[Q=100]" : "";
    EXPECT_EQ(vips_image_write_to_file(flat.get(), (file.string() + options).c_str(), nullptr), 0)
        << vips_error_buffer();
    const Profile profile = openProfile(source.profile);
    return labOf(profile.get(), code);
}

TEST(OutputColourTest, EveryFormatShowsTheSourceColourWithinTwoDeltaE) {
    TempDir dir;
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    const cmsCIExyYTRIPLE rec2020{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
    const cmsCIExyYTRIPLE rec709{{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}};
    const cmsCIExyYTRIPLE adobe{{0.640, 0.330, 1}, {0.210, 0.710, 1}, {0.150, 0.060, 1}};
    const ProfiledSource sources[] = {
        {"p3.jpg", rgbProfile(p3, 2.2, true), false},
        {"rec2020.tif", rgbProfile(rec2020, 2.4, true), true},
        {"linear.png", rgbProfile(rec709, 1.0, false), true},
        {"adobe.jpg", rgbProfile(adobe, 563.0 / 256.0, false), false},
    };
    const auto formats = writableFormats();
    ASSERT_GE(formats.size(), 3u);
    for (const ProfiledSource& source : sources) {
        const fs::path file = dir / source.name;
        const cmsCIELab shown = writeSource(file, source);
        for (const ImageFormat& format : formats) {
            SCOPED_TRACE(std::string(source.name) + " to " + format.identifier);
            const fs::path output =
                dir / (file.stem().string() + "-out." + format.preferredExtension);
            convertTo(file, format, output);
            const cmsCIELab written = meanColour(output);
            EXPECT_LT(cmsCIE2000DeltaE(&shown, &written, 1, 1, 1), 2.0)
                << "source L " << shown.L << " a " << shown.a << " b " << shown.b << ", output L "
                << written.L << " a " << written.a << " b " << written.b;
        }
    }
}

// A grey profile whose one tone curve is PQ's, without a cicp tag.
std::string greyPQProfile() {
    std::vector<float> table(1024);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(table.size() - 1);
        table[i] =
            static_cast<float>(corvane::platform::pqToNits(x) / corvane::platform::pqMaximumNits);
    }
    cmsToneCurve* curve = cmsBuildTabulatedToneCurveFloat(
        nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    std::string bytes = corvane::testsupport::takeProfileBytes(cmsCreateGrayProfile(&white, curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

// One band of 16-bit grey from the first component of `paint`.
fixtures::Image greyImage(int width, int height, const hdrfixtures::Painter& paint) {
    const fixtures::Image rgb = hdrfixtures::codeImage(width, height, paint);
    VipsImage* band = nullptr;
    const fixtures::Image first =
        fixtures::check(vips_extract_band(rgb.get(), &band, 0, nullptr), band);
    VipsImage* out = nullptr;
    return fixtures::check(
        vips_copy(first.get(), &out, "interpretation", VIPS_INTERPRETATION_GREY16, nullptr), out);
}

TEST(OutputColourTest, GreyPQIsToneMappedLikeColourPQInEveryFormat) {
    TempDir dir;
    // The same PQ code values in both: black up to well above reference white.
    const hdrfixtures::Painter ramp = [](int x, int) {
        const double v = 0.75 * x / 31.0;
        return hdrfixtures::Code{v, v, v};
    };
    const fs::path colour = dir / "colour-pq.png";
    hdrfixtures::savePNG16WithCICP(colour, hdrfixtures::codeImage(32, 8, ramp).get(),
                                   hdrfixtures::cicpPayload(9, 16, 0, 1));
    const fs::path grey = dir / "grey-pq.jxl";
    const fixtures::Image greyPixels = greyImage(32, 8, ramp);
    const std::string profile = greyPQProfile();
    vips_image_set_blob_copy(greyPixels.get(), "icc-profile-data", profile.data(), profile.size());
    ASSERT_EQ(vips_jxlsave(greyPixels.get(), grey.c_str(), "lossless", TRUE, nullptr), 0)
        << vips_error_buffer();
    ASSERT_TRUE(ImageInspector::inspect(grey).isHDR);

    for (const ColorPolicy policy : {ColorPolicy::preserveAppearance, ColorPolicy::toneMapToSDR}) {
        for (const ImageFormat& format : writableFormats()) {
            SCOPED_TRACE(format.identifier + " " + std::string(rawValue(policy)));
            const auto output = [&](const char* stem) {
                return dir / (std::string(stem) + "-" + std::string(rawValue(policy)) + "." +
                              format.preferredExtension);
            };
            const BackendResult fromColour = convertTo(colour, format, output("colour"), policy);
            const BackendResult fromGrey = convertTo(grey, format, output("grey"), policy);
            for (const BackendResult* result : {&fromColour, &fromGrey}) {
                ASSERT_FALSE(result->warnings.empty());
                EXPECT_EQ(result->warnings.front(), hdrToneMappingWarning);
            }
            const cmsCIELab expected = meanColour(output("colour"));
            const cmsCIELab written = meanColour(output("grey"));
            EXPECT_LT(cmsCIE2000DeltaE(&expected, &written, 1, 1, 1), 2.0)
                << "colour L " << expected.L << ", grey L " << written.L;
            // Never a PQ label left on SDR pixels.
            const auto icc = embeddedProfile(output("grey"));
            EXPECT_FALSE(corvane::platform::HDREncoding::fromICCProfile(
                std::as_bytes(std::span(icc.data(), icc.size()))));
        }
    }
}

} // namespace
